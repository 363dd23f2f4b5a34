// The install record, `.marrowvane/install.json` inside an install folder: which
// release is installed and the hash entry of every file of its build.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "formats/release_types.h"
#include "support/error.h"

namespace mv {

struct Record {
  std::string version;
  PackageKind package = PackageKind::Game;
  std::string platform;
  Build archive;
  // Relative path ("a/b.txt") -> 64 lower-case hex digits, or "link:" + target.
  std::map<std::string, std::string> files;
  bool operator==(const Record&) const = default;
};

// The launcher's own folder inside an install folder: it holds the install
// record and the engine-settings lock, and nothing of a build goes there.
inline constexpr std::string_view kLauncherFolder = ".marrowvane";

// `<install dir>/.marrowvane/install.json`.
std::filesystem::path record_path(const std::filesystem::path& install_dir);

// Parses a record. Besides the JSON rules, a `files` key that could leave the
// install folder (absolute, "..", ".", empty parts, a backslash or NUL) makes
// the record invalid, since uninstall and update delete by these keys.
Result<Record> parse_record(std::string_view text);
// The record's exact bytes: pretty JSON, two-space indent, no final line break.
std::string format_record(const Record& record);

// Reads `<dir>/.marrowvane/install.json`; any fault is an error.
Result<Record> read_record(const std::filesystem::path& install_dir);
// Writes the record (creating `.marrowvane`) through a temporary file renamed
// over the old one. Errors are the system's text alone.
Status write_record(const std::filesystem::path& install_dir, const Record& record);

// True when `rel` is a safe relative path: parts joined by "/", none empty,
// ".", "..", and no NUL or backslash.
bool is_safe_relative_path(std::string_view rel);

}  // namespace mv
