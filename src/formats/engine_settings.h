// The engine's settings file, `config/settings.ron` in an install folder.
//
// The file belongs to the engine and the player; the launcher reads the mod
// section and changes the file as text: the `mods` list edit replaces only
// the bracketed list and keeps every other byte; the disc edit replaces the
// `iso_path` field's value and puts the field at the start of a line, where
// `read_iso_path` looks for it (and makes every line end a line feed). Both
// find their key with the notation reader's own lexer, and both read their
// result back before writing: an edit that would change anything else, or a
// disc `read_iso_path` would not give back, is refused and the file left as
// it was. An install without `config/settings.ron` is read
// through the engine's sample `config/settings.example.ron`, which is never
// written; the first edit creates `config/settings.ron`.
//
// Every read-modify-write of the file runs under one process-wide lock and
// replaces the file through a temporary file renamed over it (keeping its
// permission bits), so a mods edit from a worker and a disc change from a
// command cannot lose each other's change, and a crash never tears the file.
// The lock is taken after the Launcher lock, never before it: nothing that
// holds it may lock the Launcher. Each edit also holds a lock between
// processes, `.marrowvane/settings.ron.lock` in the install folder, so two
// launchers do not lose each other's edits either: an edit waits for
// another launcher's edit to end. An edit must not start another one from
// inside its change.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv {

// The mod section of the engine's settings.
struct ModSettings {
  std::optional<std::string> mods_dir;  // as written in the file
  std::vector<std::string> mods;        // enabled mod ids, in order
  bool operator==(const ModSettings&) const = default;
};

std::filesystem::path settings_ron_path(const std::filesystem::path& install_dir);
std::filesystem::path settings_example_path(const std::filesystem::path& install_dir);

// The text of `config/settings.ron`; when that file does not exist, the
// sample's text, or none when the sample cannot be read either. Any other
// failure on the settings file is "cannot read {settings.ron}".
Result<std::optional<std::string>> read_settings_text(const std::filesystem::path& install_dir);

// Reads a whole settings text as `ModSettings` (struct name optional, other
// keys skipped, `mods_dir` and `mods` at most once each).
Result<ModSettings> deserialize_mod_settings(std::string_view text);
// The install's mod section; no file and no sample give the defaults.
// A text that does not read is "cannot read {settings.ron}" around the
// reader's error.
Result<ModSettings> read_mod_settings(const std::filesystem::path& install_dir);
Result<std::vector<std::string>> read_enabled_mods(const std::filesystem::path& install_dir);

// `[]`, or `[` LF, then per id: indent, four spaces, the quoted id, `,` LF;
// then indent and `]` (no line feed after it).
std::string format_mods_list(std::span<const std::string> ids, std::string_view indent);

// The text edit alone: `text` with its settings struct's `mods` list replaced
// by `ids` (or a `mods` key inserted as the struct's first field). Fails with
// "`mods` is not a list", "the `mods` list is not closed" or
// "no settings struct (`(…)`) in the file".
Result<std::string> replace_mods_list(std::string_view text, std::span<const std::string> ids);

// Replaces the install's `mods` list with `ids`, keeping every other byte of
// the file. The new text is read back and compared before anything is written.
Status store_mods_list(const std::filesystem::path& install_dir, std::span<const std::string> ids);

// The whole read-modify-write of the `mods` list under the settings lock:
// `change` gets the mod section of the file as it is now (read under the
// lock, so nothing can change it before the write) and returns the new list
// (or an error, which ends the operation with nothing written). The text is
// parsed once: that parse gives `change` its settings and is the old side of
// the read-back. A text that does not read ends it first with "cannot read
// {settings.ron}" around the reader's error.
Status update_mod_settings(
    const std::filesystem::path& install_dir,
    const std::function<Result<std::vector<std::string>>(const ModSettings&)>& change);

// `update_mod_settings` for a change that needs only the current list.
Status update_mods_list(
    const std::filesystem::path& install_dir,
    const std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)>& change);

// The mods edit as text, with its read-back: `text` with the `mods` list
// replaced, refused ("cannot edit {name}: ...", "cannot read back {name}:
// ...", "{name}: the edit did not read back") unless the result reads as
// `ModSettings` with exactly `ids` and, where `text` was valid notation,
// every other field of the struct unchanged.
Result<std::string> edit_mods_list(std::string_view text, std::span<const std::string> ids, std::string_view name);

// The disc path as a string literal: `\` written `\\`, `"` written `\"`.
std::string iso_path_literal(std::string_view path);
// The text edit alone, on `text` with every line end made a line feed (and
// one at the end): the settings struct's `iso_path` field (found as the
// `mods` key is) written `iso_path: {value}` at the start of its line,
// keeping whatever follows its old value. A field after other text on its
// line starts a new line, indented four spaces; comments between its key
// and value move before it. A value written without its comma ends where
// its term is whole, and one whose brackets do not match ends at its first
// line's end; the field is then followed by a comma. A value whose end
// cannot be told is refused. Without
// the field, a line `    iso_path: {value},` is inserted after the root `(`
// when that stands on a line of its own.
Result<std::string> replace_iso_path(std::string_view text, std::string_view value);
// The disc edit as text, with its read-back: refused with "{name} is not a
// settings file the launcher can edit" when there is neither field nor
// root line, and as the mods edit is when the result does not read back as
// `ModSettings` with `iso_path` naming `path` and every other field
// unchanged, or when `read_iso_path` does not give `path` back.
Result<std::string> edit_iso_path(std::string_view text, const std::string& path, std::string_view name);
// Writes the disc image into the install's settings file. A path holding a
// control character is refused: it could not be written as one line.
Status set_iso_path(const std::filesystem::path& install_dir, const std::filesystem::path& image);

// The configured disc path of a settings text: the settings struct's
// `iso_path` field (the one the edit changes), when its line begins with it
// and reads `iso_path: Some("...")`; a backslash makes the character after
// it literal. None otherwise.
std::optional<std::string> read_iso_path(std::string_view text);

// The one process-wide lock around edits of any install's settings file. It
// is recursive, so a caller may hold it across several of the calls above.
std::unique_lock<std::recursive_mutex> lock_engine_settings();
// How many threads wait in lock_engine_settings now: a test's proof that an
// edit is blocked behind the holder, where a sleep would only hope so.
int engine_settings_waiters();

}  // namespace mv
