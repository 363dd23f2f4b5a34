// Build-time generator of the page's asset table.
//
//   asset_gen <dist folder> <output .cc> <output .bin>
//
// Every file under the dist folder becomes one entry, keyed by its path from
// the folder ("/index.html", "/assets/..."), stored as one Brotli stream. The
// streams go into the .bin file, which the generated .cc pulls into the
// program with the assembler's .incbin: a multi-megabyte array literal would
// cost the compiler far more than the data is worth. The .cc also holds each
// entry's content type, the policy hash of every script file, and, per HTML
// page, the hashes of its inline scripts and styles.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "support/json_reader.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string content_type;
  size_t offset = 0;
  size_t size = 0;
};

struct Page {
  std::string key;
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};

bool read_all(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string compress(const std::string& bytes) {
  // Small text files get the best ratio; large media barely shrink, so they
  // get a quick setting that keeps the build fast.
  int quality = bytes.size() < (1 << 20) ? BROTLI_MAX_QUALITY : 5;
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The bodies of the inline <script> (without src) and <style> elements.
void inline_blocks(const std::string& html, const std::string& tag, bool skip_with_src, std::vector<std::string>& out) {
  std::string text = lower(html);
  std::string open = "<" + tag;
  std::string close = "</" + tag;
  size_t pos = 0;
  while ((pos = text.find(open, pos)) != std::string::npos) {
    size_t after = pos + open.size();
    if (after < text.size() && text[after] != '>' && !std::isspace(static_cast<unsigned char>(text[after]))) {
      pos = after;
      continue;
    }
    size_t tag_end = text.find('>', after);
    if (tag_end == std::string::npos) break;
    std::string attrs = text.substr(after, tag_end - after);
    size_t end = text.find(close, tag_end);
    if (end == std::string::npos) break;
    bool has_src = attrs.find("src=") != std::string::npos;
    if (!(skip_with_src && has_src)) {
      std::string body = html.substr(tag_end + 1, end - tag_end - 1);
      if (!body.empty()) out.push_back(mv::policy_hash(body));
    }
    pos = end + close.size();
  }
}

std::string cpp_string(std::string_view s) { return mv::json::quote(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset_gen <dist folder> <output .cc> <output .bin>\n");
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out_cc = argv[2];
  fs::path out_bin = argv[3];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::fprintf(stderr, "asset_gen: %s has no index.html\n", dist.c_str());
    return 1;
  }

  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "asset_gen: cannot list %s: %s\n", dist.c_str(), ec.message().c_str());
    return 1;
  }

  std::vector<File> files;
  std::vector<std::string> script_hashes;
  std::vector<Page> pages;
  std::string blob;
  for (const auto& path : paths) {
    std::string bytes;
    if (!read_all(path, bytes)) {
      std::fprintf(stderr, "asset_gen: cannot read %s\n", path.c_str());
      return 1;
    }
    File file;
    // A std::string first: GCC 12 takes `"..." + std::string&&` for an overlapping copy (-Wrestrict).
    file.key = std::string("/") + fs::relative(path, dist).generic_string();
    file.content_type = std::string(mv::content_type_of(file.key, bytes));
    std::string packed = compress(bytes);
    if (packed.empty() && !bytes.empty()) {
      std::fprintf(stderr, "asset_gen: cannot compress %s\n", path.c_str());
      return 1;
    }
    file.offset = blob.size();
    file.size = packed.size();
    blob += packed;
    if (file.content_type == "text/javascript") script_hashes.push_back(mv::policy_hash(bytes));
    if (file.content_type == "text/html") {
      Page page{file.key, {}, {}};
      inline_blocks(bytes, "script", true, page.scripts);
      inline_blocks(bytes, "style", false, page.styles);
      pages.push_back(std::move(page));
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  std::sort(script_hashes.begin(), script_hashes.end());

  {
    std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
    bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!bin) {
      std::fprintf(stderr, "asset_gen: cannot write %s\n", out_bin.c_str());
      return 1;
    }
  }

  std::ostringstream cc;
  cc << "// Generated by tools/asset_gen from " << dist.generic_string() << "; do not edit.\n"
     << "#include \"shell/assets.h\"\n\n"
     << "__asm__(\".section .rodata\\n\"\n"
     << "        \".balign 16\\n\"\n"
     << "        \"mv_page_assets_blob:\\n\"\n"
     << "        \".incbin \\\"" << fs::absolute(out_bin).generic_string() << "\\\"\\n\"\n"
     << "        \".byte 0\\n\"\n"
     << "        \".previous\\n\");\n"
     << "extern \"C\" const unsigned char mv_page_assets_blob[];\n\n"
     << "namespace mv {\nnamespace {\n\n";
  cc << "const AssetEntry kEntries[] = {\n";
  for (const auto& f : files) {
    cc << "    {" << cpp_string(f.key) << ", " << cpp_string(f.content_type) << ", mv_page_assets_blob + " << f.offset
       << ", " << f.size << "},\n";
  }
  cc << "};\n\n";
  cc << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) cc << "    " << cpp_string(h) << ",\n";
  cc << "    \"\"};\n\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    cc << "const std::string_view kPageScripts" << i << "[] = {";
    for (const auto& h : pages[i].scripts) cc << cpp_string(h) << ", ";
    cc << "\"\"};\n";
    cc << "const std::string_view kPageStyles" << i << "[] = {";
    for (const auto& h : pages[i].styles) cc << cpp_string(h) << ", ";
    cc << "\"\"};\n";
  }
  cc << "const PageHashes kPages[] = {\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    cc << "    {" << cpp_string(pages[i].key) << ", {kPageScripts" << i << ", " << pages[i].scripts.size()
       << "}, {kPageStyles" << i << ", " << pages[i].styles.size() << "}},\n";
  }
  cc << "};\n\n";
  cc << "const AssetTable kTable{{kEntries, " << files.size() << "}, {kScriptHashes, " << script_hashes.size()
     << "}, {kPages, " << pages.size() << "}};\n\n";
  cc << "}  // namespace\n\nconst AssetTable& embedded_assets() { return kTable; }\n\n}  // namespace mv\n";

  std::string text = cc.str();
  std::string old;
  // Leave an unchanged file alone so the compiler does not run again.
  if (read_all(out_cc, old) && old == text) return 0;
  std::ofstream out(out_cc, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
