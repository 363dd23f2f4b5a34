/*
 * Serves the page's files from a table of Brotli-compressed assets built into the program.
 * serve_asset turns a request path into table keys, looks each up with find_asset, decompresses
 * the hit and picks its content type. For HTML it adds a Content-Security-Policy that
 * page_security_policy builds from the table's script hashes and that page's inline style and
 * script hashes. policy_hash produces entries in the same quoted "'sha256-…'" form those lists
 * hold.
 */
#include "shell/assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <brotli/decode.h>

#include "support/text.h"

namespace mv {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_at(std::string_view bytes, size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

const PageHashes* find_page(const AssetTable& table, std::string_view key) {
  for (const auto& page : table.pages) {
    if (page.page == key) return &page;
  }
  return nullptr;
}

}  // namespace

// Binary search first, which needs the entries sorted by key; a miss then falls back to a linear
// scan, so an unsorted table still finds every key, at linear cost for keys it lacks.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it != table.entries.end() && it->key == key) return &*it;
  // The generator sorts its table; a hand-made table may not be.
  for (const auto& entry : table.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("cannot decompress {}: out of memory", entry.key);
  std::string out;
  // The decoder advances next_in and lowers available_in as it consumes the stored bytes; whatever
  // it has not used is left there for the check after the loop.
  size_t available_in = entry.size;
  const uint8_t* next_in = entry.data;
  uint8_t buffer[4096];
  BrotliDecoderResult result;
  do {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a successful end mean trailing data after the stream, which also counts
  // as damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return fail("cannot decompress {}: the stored stream is damaged", entry.key);
  }
  return out;
}

std::string_view content_type_of(std::string_view path, std::string_view bytes) {
  // The extension is checked first and the leading bytes only after it, so a ".js" file is script
  // whatever it starts with; a name and body matching nothing here fall back to text/plain.
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".json")) return "application/json";
  if (starts_at(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_at(bytes, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_at(bytes, 0, "GIF87a") || starts_at(bytes, 0, "GIF89a")) return "image/gif";
  if (starts_at(bytes, 0, "RIFF") && starts_at(bytes, 8, "WEBP")) return "image/webp";
  if (starts_at(bytes, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  // The MP4 marker sits four bytes in, after the box length, so it is tested at offset 4 rather
  // than 0.
  if (starts_at(bytes, 4, "ftyp")) return "video/mp4";
  if (starts_at(bytes, 0, "wOF2")) return "font/woff2";
  if (starts_at(bytes, 0, "wOFF")) return "font/woff";
  return "text/plain";
}

std::string policy_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Room for Base64 of the 32-byte digest: 4 × ((32 + 2) / 3) = 44 characters, plus the
  // terminating NUL that EVP_EncodeBlock writes; n is 44.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), n) + "'";
}

std::string page_security_policy(const AssetTable& table, std::string_view page_key) {
  const PageHashes* page = find_page(table, page_key);
  std::string policy(kBasePolicy);
  if (page && !page->styles.empty()) {
    // Inline styles of the page join the style-src directive of the base policy.
    constexpr std::string_view kStyle = "style-src 'self'";
    size_t at = policy.find(kStyle);
    std::string extra;
    for (auto style : page->styles) {
      extra += ' ';
      extra += style;
    }
    // When the base policy lacks "style-src 'self'", the page's style hashes are left out of the
    // policy altogether.
    if (at != std::string::npos) policy.insert(at + kStyle.size(), extra);
  }
  policy += "; script-src 'self'";
  for (auto hash : table.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  if (page) {
    for (auto script : page->scripts) {
      policy += ' ';
      policy += script;
    }
  }
  return policy;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it; a lone or malformed escape ("%4", "%zz") is copied as
    // it stands. For example, "a%2Fb" decodes to "a/b".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // A single trailing '/' is removed before decoding, so "/settings/" looks up "/settings",
  // "/settings.html", "/settings/index.html" and finally "/index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  // The last key makes any unknown path serve the index page; "asset not found" comes only when
  // the table has no "/index.html".
  if (path.empty()) path = "index.html";

  const AssetEntry* entry = nullptr;
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if ((entry = find_asset(table, key))) break;
  }

  AssetResponse response;
  if (!entry) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + path;
    return response;
  }
  auto body = decompress_asset(*entry);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = body.error().text();
    return response;
  }
  response.body = std::move(*body);
  response.content_type =
      entry->content_type.empty() ? std::string(content_type_of(entry->key, response.body)) : std::string(entry->content_type);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  if (ends_with(entry->key, ".html")) {
    // The policy is built for the key that was found, so a path that falls back to the index page
    // gets the index page's policy.
    response.headers.emplace_back("Content-Security-Policy", page_security_policy(table, entry->key));
  }
  return response;
}

}  // namespace mv
