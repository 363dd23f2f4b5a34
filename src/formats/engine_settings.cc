#include "formats/engine_settings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "formats/ron.h"
#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// The text every edit starts from when there is neither a settings file nor
// a sample: an empty unnamed struct.
constexpr std::string_view kDefaultText = "(\n)\n";

// Edits of one settings file must not overlap; one lock for all installs is
// plenty for files this small.
std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The position after the white space (Unicode White_Space) that starts at `i`.
size_t skip_white(std::string_view s, size_t i) {
  while (i < s.size()) {
    int32_t next = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), next, static_cast<int32_t>(s.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = static_cast<size_t>(next);
  }
  return i;
}

std::string_view trim_start(std::string_view s) { return s.substr(skip_white(s, 0)); }

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    int32_t start = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, start, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<size_t>(start);
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_white(std::string_view s) { return skip_white(s, 0) == s.size(); }

// Splits at line feeds; a carriage return before a line feed goes with it,
// a final line feed gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Where the scan of the text resumes after the string, comment or other
// construct at `i`; npos when the text ends inside it. Returns `i` unchanged
// when nothing is to be skipped there.
size_t skip_string_or_comment(std::string_view s, size_t i) {
  if (s[i] == '"') {
    size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == '\\') {
        j += 2;
      } else if (s[j] == '"') {
        return j + 1;
      } else {
        j++;
      }
    }
    return std::string_view::npos;
  }
  if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? end : end + 2;
  }
  if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
    size_t end = s.find('\n', i + 2);
    return end == std::string_view::npos ? end : end + 1;
  }
  return i;
}

bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close(char c) { return c == ')' || c == ']' || c == '}'; }

struct ModsKey {
  size_t key = 0;    // the `m` of `mods`
  size_t open = 0;   // its `[`
  size_t close = 0;  // the matching bracket
};

struct Scan {
  std::optional<ModsKey> key;
  std::optional<size_t> struct_open;  // the settings struct's `(`
};

// From the `[` at `open`, the bracket that closes it.
Result<size_t> closing_bracket(std::string_view s, size_t open) {
  int count = 0;
  size_t i = open;
  while (i < s.size()) {
    size_t skipped = skip_string_or_comment(s, i);
    if (skipped == std::string_view::npos) break;
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (is_open(s[i])) count++;
    if (is_close(s[i]) && --count == 0) return i;
    i++;
  }
  return fail("the `mods` list is not closed");
}

// Finds the first `mods:` key of the settings struct (depth 1), outside
// strings and comments, and where the struct opens.
Result<Scan> scan_settings(std::string_view s) {
  Scan scan;
  int depth = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t skipped = skip_string_or_comment(s, i);
    if (skipped == std::string_view::npos) break;
    if (skipped != i) {
      i = skipped;
      continue;
    }
    char c = s[i];
    if (is_open(c)) {
      if (depth == 0 && c == '(' && !scan.struct_open) scan.struct_open = i;
      depth++;
    } else if (is_close(c)) {
      if (depth > 0) depth--;
    } else if (c == 'm' && depth == 1 && s.substr(i, 4) == "mods" && (i == 0 || !is_word_byte(s[i - 1]))) {
      if (i + 4 < s.size() && is_word_byte(s[i + 4])) {
        i += 4;  // `mods_dir` and the like
        continue;
      }
      size_t colon = skip_white(s, i + 4);
      if (colon < s.size() && s[colon] == ':') {
        size_t open = skip_white(s, colon + 1);
        if (open >= s.size() || s[open] != '[') return fail("`mods` is not a list");
        auto close = closing_bracket(s, open);
        if (!close) return fail(close.error());
        scan.key = ModsKey{i, open, *close};
        return scan;
      }
    }
    i++;
  }
  return scan;
}

std::string settings_text_name(const fs::path& install_dir) { return path_text(settings_ron_path(install_dir)); }

Result<std::string> settings_text_or_default(const fs::path& install_dir) {
  auto text = read_settings_text(install_dir);
  if (!text) return fail(text.error());
  return text->value_or(std::string(kDefaultText));
}

// Creates the config folder (the system's error alone), then replaces the
// settings file through a temporary file.
Status write_settings_text(const fs::path& install_dir, std::string_view text) {
  fs::path file = settings_ron_path(install_dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(Error(ec.message()));
  return context(write_file_atomic(file, text), "cannot write {}", path_text(file));
}

Status store_locked(const fs::path& install_dir, std::string_view text, std::span<const std::string> ids) {
  std::string name = settings_text_name(install_dir);
  auto edited = context(replace_mods_list(text, ids), "cannot edit {}", name);
  if (!edited) return fail(edited.error());
  auto back = context(deserialize_mod_settings(*edited), "cannot read back {}", name);
  if (!back) return fail(back.error());
  if (!std::equal(back->mods.begin(), back->mods.end(), ids.begin(), ids.end())) {
    return fail("{}: the edit did not read back", name);
  }
  return write_settings_text(install_dir, *edited);
}

}  // namespace

fs::path settings_ron_path(const fs::path& install_dir) { return install_dir / "config" / "settings.ron"; }
fs::path settings_example_path(const fs::path& install_dir) {
  return install_dir / "config" / "settings.example.ron";
}

Result<std::optional<std::string>> read_settings_text(const fs::path& install_dir) {
  fs::path file = settings_ron_path(install_dir);
  auto text = read_file(file);
  if (!text) {
    std::error_code ec;
    bool missing = !fs::exists(file, ec) && !ec;
    if (!missing) return fail(text.error().wrap(fmt::format("cannot read {}", path_text(file))));
    auto sample = read_file(settings_example_path(install_dir));
    if (!sample || !is_valid_utf8(*sample)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*sample));
  }
  if (!is_valid_utf8(*text)) {
    return fail(Error("stream did not contain valid UTF-8").wrap(fmt::format("cannot read {}", path_text(file))));
  }
  return std::optional<std::string>(std::move(*text));
}

Result<ModSettings> deserialize_mod_settings(std::string_view text) {
  static constexpr ron::FieldRule<ModSettings> kRules[] = {
      {"mods_dir", ron::set<&ModSettings::mods_dir>},
      {"mods", ron::set<&ModSettings::mods>},
  };
  return ron::read_document(text, "ModSettings", kRules);
}

Result<ModSettings> read_mod_settings(const fs::path& install_dir) {
  auto text = read_settings_text(install_dir);
  if (!text) return fail(text.error());
  if (!*text) return ModSettings{};
  return context(deserialize_mod_settings(**text), "cannot read {}", settings_text_name(install_dir));
}

Result<std::vector<std::string>> read_enabled_mods(const fs::path& install_dir) {
  auto settings = read_mod_settings(install_dir);
  if (!settings) return fail(settings.error());
  return std::move(settings->mods);
}

std::string format_mods_list(std::span<const std::string> ids, std::string_view indent) {
  if (ids.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& id : ids) out += fmt::format("{}    {},\n", indent, ron::quote(id));
  out += indent;
  out += ']';
  return out;
}

Result<std::string> replace_mods_list(std::string_view text, std::span<const std::string> ids) {
  auto scan = scan_settings(text);
  if (!scan) return fail(scan.error());
  if (scan->key) {
    const ModsKey& key = *scan->key;
    size_t lf = text.rfind('\n', key.key == 0 ? 0 : key.key - 1);
    size_t line_start = (lf == std::string_view::npos || key.key == 0) ? 0 : lf + 1;
    std::string_view before = text.substr(line_start, key.key - line_start);
    std::string indent = is_white(before) ? std::string(before) : std::string("    ");
    std::string out(text.substr(0, key.open));
    out += format_mods_list(ids, indent);
    out += text.substr(key.close + 1);
    return out;
  }
  if (scan->struct_open) {
    size_t open = *scan->struct_open;
    std::string out(text.substr(0, open + 1));
    out += "\n    mods: ";
    out += format_mods_list(ids, "    ");
    out += ',';
    out += text.substr(open + 1);
    return out;
  }
  return fail("no settings struct (`(…)`) in the file");
}

Status store_mods_list(const fs::path& install_dir, std::span<const std::string> ids) {
  auto lock = lock_engine_settings();
  auto text = settings_text_or_default(install_dir);
  if (!text) return fail(text.error());
  return store_locked(install_dir, *text, ids);
}

Status update_mods_list(
    const fs::path& install_dir,
    const std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)>& change) {
  auto lock = lock_engine_settings();
  auto text = settings_text_or_default(install_dir);
  if (!text) return fail(text.error());
  auto current = context(deserialize_mod_settings(*text), "cannot read {}", settings_text_name(install_dir));
  if (!current) return fail(current.error());
  auto ids = change(current->mods);
  if (!ids) return fail(ids.error());
  return store_locked(install_dir, *text, *ids);
}

Result<std::string> iso_path_line(const fs::path& image) {
  std::string path = path_text(image);
  if (has_control_character(path)) {
    return fail("the disc image path {} holds a control character", ron::quote(path));
  }
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return fmt::format("iso_path: Some(\"{}\"),", escaped);
}

Result<std::string> replace_iso_path(std::string_view text, std::string_view line) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string replaced;
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view rest = trim_start(lines[i]);
    if (rest.starts_with("iso_path:")) {
      replaced = std::string(lines[i].substr(0, lines[i].size() - rest.size())) + std::string(line);
      lines[i] = replaced;
      at = i;
      break;
    }
  }
  std::string inserted = "    " + std::string(line);
  if (at == lines.size()) {
    size_t open = 0;
    while (open < lines.size() && trim(lines[open]) != "(") open++;
    if (open == lines.size()) return fail("not a settings file the launcher can edit");
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(open) + 1, inserted);
  }
  std::string out;
  for (auto l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

Status set_iso_path(const fs::path& install_dir, const fs::path& image) {
  auto line = iso_path_line(image);
  if (!line) return fail(line.error());
  auto lock = lock_engine_settings();
  auto text = settings_text_or_default(install_dir);
  if (!text) return fail(text.error());
  auto edited = replace_iso_path(*text, *line);
  if (!edited) return fail("{} is not a settings file the launcher can edit", settings_text_name(install_dir));
  return write_settings_text(install_dir, *edited);
}

std::optional<std::string> read_iso_path(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view trimmed = trim(line);
    if (!trimmed.starts_with("iso_path:")) continue;
    std::string_view rest = trim(trimmed.substr(9));
    if (!rest.starts_with("Some(\"")) return std::nullopt;
    std::string value;
    for (size_t i = 6; i < rest.size(); i++) {
      if (rest[i] == '"') return value;
      if (rest[i] == '\\') {
        if (++i == rest.size()) return std::nullopt;
      }
      value += rest[i];
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::unique_lock<std::recursive_mutex> lock_engine_settings() {
  return std::unique_lock<std::recursive_mutex>(settings_mutex());
}

}  // namespace mv
