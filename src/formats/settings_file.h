// The launcher's own settings, `settings.json` in the per-user config folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/error.h"
#include "support/json_reader.h"

namespace mv {

enum class OnLaunch { Minimize, KeepOpen, Close };

std::string_view on_launch_text(OnLaunch value);
// "minimize", "keep-open" or "close" (exact); else the reader's
// "unknown variant `x`, expected one of `minimize`, `keep-open`, `close`".
Result<OnLaunch> on_launch_variant(std::string_view text);
// The text itself, or an object with exactly one member whose key is the text
// and whose value is null.
json::Read<OnLaunch> read_on_launch(const json::Value& v);

struct Settings {
  std::optional<std::filesystem::path> library_dir;
  OnLaunch on_launch = OnLaunch::Minimize;
  std::map<std::string, std::filesystem::path> installs;  // game id -> install folder
  bool operator==(const Settings&) const = default;
};

// Parses the file's text; any fault of any kind is an error.
Result<Settings> parse_settings(std::string_view text);
// Reads the file; a missing, unreadable or invalid file gives the defaults.
Settings read_settings(const std::filesystem::path& path);
// The file's exact bytes, or "path contains invalid UTF-8 characters".
Result<std::string> format_settings(const Settings& settings);
// Creates the folder, then writes the file through a temporary file renamed
// over the old one, so an interrupted save never loses `installs`. The write
// holds `settings.json.lock` beside the file against another launcher's save,
// waiting for that save to end. A file there that is not valid settings is
// kept first, beside the file the save replaces (the end of a link), as
// `settings.json.unreadable` or the first free `settings.json.unreadable-N`;
// when it cannot be kept, nothing is written. A missing file or a folder is
// not kept.
Status save_settings_file(const std::filesystem::path& path, const Settings& settings);
// One change of the settings that keeps another launcher's saves: under the
// same lock, reads the file again, applies `change` to what it holds (to
// `fallback` when the file is missing or is not valid settings), and writes
// the result the same way, keeping a file that is not valid settings as the
// save does. Returns what was written.
Result<Settings> update_settings_file(const std::filesystem::path& path, const Settings& fallback,
                                      const std::function<void(Settings&)>& change);

// True when a file can be created in `dir`. The probe is created exclusively
// and without following links, so a file or link planted under its name is
// neither truncated nor followed; the folder is never created.
bool can_write_dir(const std::filesystem::path& dir);

}  // namespace mv
