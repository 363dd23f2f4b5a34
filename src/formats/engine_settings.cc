#include "formats/engine_settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "formats/install_record.h"
#include "formats/ron.h"
#include "support/file_lock.h"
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

std::atomic<int>& settings_waiters() {
  static std::atomic<int> waiters{0};
  return waiters;
}

// Two launchers may run side by side and edit one install's settings at
// once. Each read-edit-write therefore also holds a lock file in the
// launcher's own folder of the install (never in the engine's `config/`),
// taken after the process-wide lock, so a process asks for it once at a
// time. An edit waits for another launcher's edit to end.

Result<FileLock> lock_against_other_launchers(const fs::path& install_dir) {
  auto lock = try_lock_file(install_dir / kLauncherFolder / "settings.ron.lock", LockWait::UntilFree);
  if (!lock) return fail(lock.error());
  if (!*lock) {
    return fail("another launcher is editing {}; try again", path_text(settings_ron_path(install_dir)));
  }
  return std::move(**lock);
}

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }

bool is_white(std::string_view s) { return skip_unicode_space(s, 0) == s.size(); }

bool is_open(const ron::Token& t) { return t.is('(') || t.is('[') || t.is('{'); }
bool is_close(const ron::Token& t) { return t.is(')') || t.is(']') || t.is('}'); }

// What the scan found: the key of the settings struct, and where the struct
// opens.
struct Scan {
  std::optional<size_t> key;          // the key's first byte
  size_t key_end = 0;                 // the byte after the key
  size_t colon = 0;                   // the `:` after it
  std::optional<ron::Lexer> value;    // a lexer right after the key's `:`
  std::optional<size_t> struct_open;  // the settings struct's `(`
};

// Walks the notation's tokens for the first `name:` key of the settings
// struct (depth 1), so that strings of every kind, characters, comments and
// longer names are never taken for it, and notes where the struct opens.
// Text that does not lex ends the scan, as its end would.
Scan scan_for_key(std::string_view text, std::string_view name) {
  Scan scan;
  ron::Lexer lexer(text);
  int depth = 0;
  while (true) {
    auto t = lexer.next();
    if (!t || t->kind == ron::Token::Kind::End) return scan;
    if (is_open(*t)) {
      if (depth == 0 && t->is('(') && !scan.struct_open) scan.struct_open = t->begin;
      depth++;
    } else if (is_close(*t)) {
      if (depth > 0) depth--;
    } else if (depth == 1 && t->kind == ron::Token::Kind::Ident && t->text == name) {
      ron::Lexer after = lexer;
      auto colon = after.next();
      if (colon && colon->is(':')) {
        scan.key = t->begin;
        scan.key_end = t->end;
        scan.colon = colon->begin;
        scan.value = after;
        return scan;
      }
    }
  }
}

// From the lexer at a list's `[`, the offset of the bracket that closes it
// (any kind closes any kind, as the engine's reader would refuse a mismatch).
Result<size_t> closing_bracket(ron::Lexer lexer) {
  int count = 0;
  while (true) {
    auto t = lexer.next();
    if (!t || t->kind == ron::Token::Kind::End) return fail("the `mods` list is not closed");
    if (is_open(*t)) count++;
    if (is_close(*t) && --count == 0) return t->begin;
  }
}

// The start of the line that holds `at`.
size_t line_start(std::string_view text, size_t at) {
  size_t lf = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// The end of the line that holds `at` (its line feed, or the text's end).
size_t line_end(std::string_view text, size_t at) { return std::min(text.find('\n', at), text.size()); }

// The indent of a field written where the key at `key` stands: the key's
// own, when it begins its line; four spaces otherwise.
std::string field_indent(std::string_view text, size_t key) {
  size_t start = line_start(text, key);
  std::string_view before = text.substr(start, key - start);
  return is_white(before) ? std::string(before) : std::string("    ");
}

char closer_of(const ron::Token& open) { return open.is('(') ? ')' : open.is('[') ? ']' : '}'; }

// A field's value in the text; `comma` when the edit must write the comma
// that ends it, as the old text did not.
struct ValueSpan {
  size_t begin = 0;
  size_t end = 0;
  bool comma = false;
};

// Whether a value can begin with the token: a literal, a name or a bracket.
bool starts_term(const ron::Token& t) { return t.kind != ron::Token::Kind::Punct || is_open(t); }

// The value that the lexer starts at, as the reader takes it: one whole term
// (a literal, a name, a name with its parenthesised arguments, or a
// bracketed list, tuple, struct or map), then the `,` or closing bracket
// that ends it; empty when no value is there. A field written without its
// comma ends where its term is whole: the token after it at the value's own
// depth belongs to what follows (the next field, most often), so the edit
// writes the comma and keeps that text. Where the brackets do not match (one
// closed by another kind, or the text ending first), the value's end is a
// guess that may lie lines further on, past text that is not its own: such
// a value ends instead with the last of its tokens on its first line. A
// value whose end cannot be told at all (one that starts with no term, or a
// name followed by `:`, which makes it the next field's key) is refused.
Result<ValueSpan> value_span(std::string_view text, ron::Lexer lexer) {
  std::string closers;  // of the brackets open in the value, innermost last
  bool matched = true;
  bool whole = false;  // a whole term stands at the value's own depth
  bool named = false;  // that term is a bare name, which `(` would continue
  bool unended = false;
  std::optional<size_t> begin;
  size_t first_line_end = 0;
  size_t on_first_line = 0;
  size_t end = lexer.offset();
  while (true) {
    auto t = lexer.next();
    if (!t) return fail(t.error());
    if (t->kind == ron::Token::Kind::End) {
      matched = false;
      break;
    }
    if (closers.empty()) {
      if (t->is(',') || is_close(*t)) break;
      if (whole && !(named && t->is('('))) {
        if (t->is(':')) return fail("the `iso_path` field has no value of its own");
        unended = true;
        break;
      }
      if (!whole && !starts_term(*t)) return fail("the `iso_path` value cannot be told from what follows it");
    }
    if (is_open(*t)) closers += closer_of(*t);
    if (is_close(*t)) {
      matched = matched && t->text[0] == closers.back();
      closers.pop_back();
    }
    whole = closers.empty();
    named = whole && t->kind == ron::Token::Kind::Ident;
    if (!begin) {
      begin = t->begin;
      first_line_end = line_end(text, t->begin);
      on_first_line = t->end;
    } else if (t->end <= first_line_end) {
      on_first_line = t->end;
    }
    end = t->end;
  }
  if (!begin) return ValueSpan{end, end};
  if (!matched && end > first_line_end) return ValueSpan{*begin, on_first_line, true};
  return ValueSpan{*begin, end, unended};
}

// The root fields the launcher reads or edits: a settings text is read as
// an outline that keeps only these whole, so a large file of the engine's
// own settings costs little beyond its text.
constexpr std::string_view kOwnKeys[] = {"mods_dir", "mods", "iso_path"};

// A settings text read for the launcher's fields, with the fingerprint of
// every field but the first `edited` one (when given): the old side of an
// edit's read-back.
Result<ron::Document> outline_settings(std::string_view text, std::optional<std::string_view> edited) {
  return ron::outline(text, ron::OutlineRules{kOwnKeys, edited});
}

// The value of the root struct's first field `key` in a parsed text.
const ron::Value* first_field(const ron::Value& root, std::string_view key) {
  for (const auto& field : root.fields) {
    if (field.key == key) return &field.value;
  }
  return nullptr;
}

// `text` with the list from `open` to `close` (its brackets) replaced by
// `ids`, indented as the key at `key` when that begins its line.
std::string with_list_replaced(std::string_view text, size_t key, size_t open, size_t close,
                               std::span<const std::string> ids) {
  std::string out(text.substr(0, open));
  out += format_mods_list(ids, field_indent(text, key));
  out += text.substr(close + 1);
  return out;
}

// `text` with a `mods` field made the first of the struct opening at `open`.
std::string with_list_inserted(std::string_view text, size_t open, std::span<const std::string> ids) {
  std::string out(text.substr(0, open + 1));
  out += "\n    mods: ";
  out += format_mods_list(ids, "    ");
  out += ',';
  out += text.substr(open + 1);
  return out;
}

// `replace_mods_list` with the places taken from the text's parse instead of
// a scan of its tokens. Where the root is a struct or a tuple, every name
// followed by `:` at its first level is one of its field keys, so the first
// field `mods` and the root's `(` are exactly what the scan finds; any other
// root goes to the scan.
Result<std::string> replace_mods_list_parsed(std::string_view text, const ron::Document* parsed,
                                             std::span<const std::string> ids) {
  using Kind = ron::Value::Kind;
  if (!parsed || (parsed->value.kind != Kind::Struct && parsed->value.kind != Kind::Tuple)) {
    return replace_mods_list(text, ids);
  }
  const ron::Value& root = parsed->value;
  for (const ron::Field& field : root.fields) {
    if (field.key != "mods") continue;
    if (field.value.kind != Kind::List) return fail("`mods` is not a list");
    return with_list_replaced(text, field.key_begin, field.value.begin, field.value.end - 1, ids);
  }
  size_t open = root.begin;
  if (root.name) {
    // The `(` after the root's name, past any comment between them.
    ron::Lexer lexer(text.substr(root.begin));
    auto name = lexer.next();
    auto paren = name ? lexer.next() : name;
    if (!paren || !paren->is('(')) return replace_mods_list(text, ids);
    open += paren->begin;
  }
  return with_list_inserted(text, open, ids);
}

// The mod section of a parsed settings text.
Result<ModSettings> mod_settings_of(const ron::Document& doc) {
  static constexpr ron::FieldRule<ModSettings> kRules[] = {
      {"mods_dir", ron::set<&ModSettings::mods_dir>},
      {"mods", ron::set<&ModSettings::mods>},
  };
  return ron::read_record(doc.value, "ModSettings", kRules, doc.extensions());
}

// An edited text as the read-back found it: its parse and its mod section.
struct ReadBack {
  ron::Document doc;
  ModSettings settings;
};

// The read-back of an edit of the field `key`: the new text must read as
// `ModSettings`, and when the old text was valid notation (`before`, its
// outline with `key` unprinted, is given), the new one must hold the same
// struct name, header and other fields with the same values, which their
// fingerprints tell. The old text's outline is the caller's, so a text is
// never parsed twice for one edit.
Result<ReadBack> read_back(const ron::Document* before, std::string_view after, std::string_view key,
                           std::string_view name) {
  auto edited = outline_settings(after, key);
  if (!edited) return fail(edited.error().wrap(fmt::format("cannot read back {}", name)));
  auto settings = context(mod_settings_of(*edited), "cannot read back {}", name);
  if (!settings) return fail(settings.error());
  if (!before) return ReadBack{std::move(*edited), std::move(*settings)};
  bool same = before->value.name == edited->value.name && before->implicit_some == edited->implicit_some &&
              before->fingerprint == edited->fingerprint;
  if (!same) return fail("{}: the edit did not read back", name);
  return ReadBack{std::move(*edited), std::move(*settings)};
}

// The mods edit with its read-back, given the old text's parse when it had one.
Result<std::string> edit_mods_list_parsed(std::string_view text, const ron::Document* parsed,
                                          std::span<const std::string> ids, std::string_view name) {
  auto edited = context(replace_mods_list_parsed(text, parsed, ids), "cannot edit {}", name);
  if (!edited) return fail(edited.error());
  auto back = read_back(parsed, *edited, "mods", name);
  if (!back) return fail(back.error());
  const auto& mods = back->settings.mods;
  if (!std::equal(mods.begin(), mods.end(), ids.begin(), ids.end())) {
    return fail("{}: the edit did not read back", name);
  }
  return edited;
}

// The old text's outline for an edit of `key`, or none when it is not valid
// notation.
std::optional<ron::Document> parse_if_valid(std::string_view text, std::string_view key) {
  auto doc = outline_settings(text, key);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::string settings_text_name(const fs::path& install_dir) { return path_text(settings_ron_path(install_dir)); }

Result<std::string> settings_text_or_default(const fs::path& install_dir) {
  auto text = read_settings_text(install_dir);
  if (!text) return fail(text.error());
  return std::move(*text).value_or(std::string(kDefaultText));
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
  auto doc = outline_settings(text, std::nullopt);
  if (!doc) return fail(doc.error());
  return mod_settings_of(*doc);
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
  Scan scan = scan_for_key(text, "mods");
  if (scan.key) {
    ron::Lexer at_value = *scan.value;
    auto open = at_value.next();
    if (!open || !open->is('[')) return fail("`mods` is not a list");
    auto close = closing_bracket(*scan.value);
    if (!close) return fail(close.error());
    return with_list_replaced(text, *scan.key, open->begin, *close, ids);
  }
  if (scan.struct_open) return with_list_inserted(text, *scan.struct_open, ids);
  return fail("no settings struct (`(…)`) in the file");
}

Result<std::string> edit_mods_list(std::string_view text, std::span<const std::string> ids, std::string_view name) {
  auto parsed = parse_if_valid(text, "mods");
  return edit_mods_list_parsed(text, parsed ? &*parsed : nullptr, ids, name);
}

namespace {

// The one read-edit-write of an install's settings file: under this
// process's lock and the other launchers' lock, `edit` gets the text as it is
// now (or the default) and the file's display name, and what it returns
// replaces the file whole.
Status edit_settings_file(const fs::path& install_dir,
                          const std::function<Result<std::string>(const std::string&, const std::string&)>& edit) {
  auto lock = lock_engine_settings();
  auto others = lock_against_other_launchers(install_dir);
  if (!others) return fail(others.error());
  auto text = settings_text_or_default(install_dir);
  if (!text) return fail(text.error());
  auto edited = edit(*text, settings_text_name(install_dir));
  if (!edited) return fail(edited.error());
  return write_settings_text(install_dir, *edited);
}

}  // namespace

Status store_mods_list(const fs::path& install_dir, std::span<const std::string> ids) {
  return edit_settings_file(install_dir, [&](const std::string& text, const std::string& name) {
    return edit_mods_list(text, ids, name);
  });
}

Status update_mod_settings(const fs::path& install_dir,
                           const std::function<Result<std::vector<std::string>>(const ModSettings&)>& change) {
  return edit_settings_file(install_dir, [&](const std::string& text, const std::string& name) -> Result<std::string> {
    // One parse of the text as it is now serves the change and the read-back.
    auto parsed = outline_settings(text, "mods");
    if (!parsed) return fail(parsed.error().wrap(fmt::format("cannot read {}", name)));
    auto current = context(mod_settings_of(*parsed), "cannot read {}", name);
    if (!current) return fail(current.error());
    auto ids = change(*current);
    if (!ids) return fail(ids.error());
    return edit_mods_list_parsed(text, &*parsed, *ids, name);
  });
}

Status update_mods_list(
    const fs::path& install_dir,
    const std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)>& change) {
  return update_mod_settings(install_dir,
                             [&](const ModSettings& current) { return change(current.mods); });
}

std::string iso_path_literal(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string with_line_feeds(std::string_view text) {
  std::string out;
  for (std::string_view line : split_lines(text)) {
    out += line;
    out += '\n';
  }
  return out;
}

namespace {

// `text` with the field `scan` found written `iso_path: {value}` at the
// start of a line, where the disc reader looks for it: a field that shares
// its line with what stands before it starts a new one, indented as a field,
// and comments between its key and its value move before it, each where
// the key stood or on a line of its own. A value cut at its line's end, or
// written without the comma that ends it, is followed by a comma.
Result<std::string> with_iso_path_replaced(std::string_view text, const Scan& scan, std::string_view value) {
  auto span = value_span(text, *scan.value);
  if (!span) return fail(span.error());
  if (span->begin == span->end) return fail("the `iso_path` field has no value");
  size_t key = *scan.key;
  std::string indent = field_indent(text, key);
  std::string out(text.substr(0, key));
  auto begin_line = [&] {
    if (is_white(std::string_view(out).substr(line_start(out, out.size())))) return;
    while (out.ends_with(' ') || out.ends_with('\t')) out.pop_back();
    out += '\n';
    out += indent;
  };
  size_t colon_end = scan.value->offset();
  for (std::string_view gap : {text.substr(scan.key_end, scan.colon - scan.key_end),
                               text.substr(colon_end, span->begin - colon_end)}) {
    gap = trim(gap);
    if (gap.empty()) continue;
    begin_line();
    out += gap;
  }
  begin_line();
  out += fmt::format("iso_path: {}{}", value, span->comma ? "," : "");
  out += text.substr(span->end);
  return out;
}

}  // namespace

Result<std::string> replace_iso_path(std::string_view text, std::string_view value) {
  std::string normal = with_line_feeds(text);
  Scan scan = scan_for_key(normal, "iso_path");
  if (scan.key) return with_iso_path_replaced(normal, scan, value);
  if (scan.struct_open) {
    // A new line after the root `(`, when that stands alone on its line.
    size_t open = *scan.struct_open;
    size_t start = line_start(normal, open);
    size_t end = normal.find('\n', open);
    if (trim(std::string_view(normal).substr(start, end - start)) == "(") {
      return normal.substr(0, end + 1) + fmt::format("    iso_path: {},\n", value) + normal.substr(end + 1);
    }
  }
  return fail("no `iso_path` field and no settings struct opening on a line of its own");
}

Result<std::string> edit_iso_path(std::string_view text, const std::string& path, std::string_view name) {
  std::string value = fmt::format("Some({})", iso_path_literal(path));
  auto edited = replace_iso_path(text, value);
  if (!edited) return fail("{} is not a settings file the launcher can edit", name);
  auto parsed = parse_if_valid(text, "iso_path");
  auto back = read_back(parsed ? &*parsed : nullptr, *edited, "iso_path", name);
  if (!back) return fail(back.error());
  const ron::Value* field = first_field(back->doc.value, "iso_path");
  auto written = field ? ron::read_optional_string(*field, back->doc.implicit_some) : fail("no `iso_path`");
  // The refresh reads the disc by its line: it must find the same one.
  if (!written || *written != path || read_iso_path(*edited) != path) {
    return fail("{}: the edit did not read back", name);
  }
  return edited;
}

Status set_iso_path(const fs::path& install_dir, const fs::path& image) {
  std::string path = path_text(image);
  if (has_control_character(path)) {
    return fail("the disc image path {} holds a control character", ron::quote(path));
  }
  return edit_settings_file(install_dir, [&](const std::string& text, const std::string& name) {
    return edit_iso_path(text, path, name);
  });
}

std::optional<std::string> read_iso_path(std::string_view text) {
  // The field the edit would change, read by the line rule: its line must
  // begin with it.
  Scan scan = scan_for_key(text, "iso_path");
  if (!scan.key) return std::nullopt;
  size_t start = line_start(text, *scan.key);
  if (!is_white(text.substr(start, *scan.key - start))) return std::nullopt;
  size_t end = text.find('\n', *scan.key);
  std::string_view trimmed = trim(text.substr(start, end == std::string_view::npos ? end : end - start));
  if (!trimmed.starts_with("iso_path:")) return std::nullopt;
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

std::unique_lock<std::recursive_mutex> lock_engine_settings() {
  std::unique_lock lock(settings_mutex(), std::try_to_lock);
  if (lock.owns_lock()) return lock;
  settings_waiters()++;
  lock.lock();
  settings_waiters()--;
  return lock;
}

int engine_settings_waiters() { return settings_waiters().load(); }

}  // namespace mv
