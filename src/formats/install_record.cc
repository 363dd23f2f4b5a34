/*
 * Reads and writes the install record as JSON. parse_record checks the text is UTF-8, parses it,
 * fills a Record from the five keys through the field-rule table, and then refuses any `files` key
 * that could leave the install folder. read_record passes a file's text to parse_record.
 * format_record writes the same keys back in a fixed order, and write_record creates the launcher
 * folder before it replaces the file.
 */
#include "formats/install_record.h"

#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

fs::path record_path(const fs::path& install_dir) { return install_dir / kLauncherFolder / "install.json"; }

// Walks the path one slash-separated part at a time: "a/b.txt" yields "a" and then "b.txt" and
// returns true. "a//b" yields an empty middle part, and "a/" ends with an empty last part, so both
// return false.
bool is_safe_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Record> parse_record(std::string_view text) {
  // The UTF-8 check runs before the JSON parse, so bad bytes fail with this message and not with a
  // parser error.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  auto doc = json::parse(text);
  if (!doc) return fail(json::to_error(doc.error()));
  static constexpr json::FieldRule<Record> kRules[] = {
      {"version", json::set<&Record::version>},
      {"package", json::set<&Record::package, read_package_kind>},
      {"platform", json::set<&Record::platform>},
      {"archive", json::set<&Record::archive, read_build>},
      {"files", json::set<&Record::files>},
  };
  auto read = json::read_record(*doc, "Record", kRules);
  if (!read) return fail(json::to_error(read.error()));
  Record record = std::move(*read);
  // The keys are checked only after the whole record has been read, so one unsafe key fails the
  // whole record, and the message names that key.
  for (const auto& [path, hash] : record.files) {
    if (!is_safe_relative_path(path)) return fail("the record names a file outside the install folder: {}", path);
  }
  return record;
}

std::string format_record(const Record& record) {
  std::string out = "{\n";
  out += "  \"version\": " + json::quote(record.version) + ",\n";
  out += "  \"package\": " + json::quote(package_kind_name(record.package)) + ",\n";
  out += "  \"platform\": " + json::quote(record.platform) + ",\n";
  out += "  \"archive\": {\n";
  out += "    \"file\": " + json::quote(record.archive.file) + ",\n";
  out += "    \"size\": " + std::to_string(record.archive.size) + ",\n";
  out += "    \"sha256\": " + json::quote(record.archive.sha256) + "\n";
  out += "  },\n";
  // The key order is fixed here and does not depend on the order of the parsed input, so the same
  // Record always gives the same bytes.
  out += "  \"files\": " + json::string_members({record.files.begin(), record.files.end()}, 2) + "\n}";
  return out;
}

Result<Record> read_record(const fs::path& install_dir) {
  auto text = read_file(record_path(install_dir));
  if (!text) return fail(text.error());
  return parse_record(*text);
}

Status write_record(const fs::path& install_dir, const Record& record) {
  fs::path path = record_path(install_dir);
  std::error_code ec;
  // An existing `.marrowvane` is not an error. Any other failure returns before anything is
  // written.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()));
  return write_file_atomic(path, format_record(record));
}

}  // namespace mv
