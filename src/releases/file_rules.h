// The file rules that install, verify and uninstall share: which files are the
// player's, the hash an install record keeps for a file, and link-safe placing,
// removing, pruning and walking inside an install folder.
//
// Every function that takes a `root` and a relative path `rel` reaches
// `root/rel` one folder at a time without following links: `root` itself is
// trusted (the library folder may well be a link), but a link or a file
// standing where a folder of `rel` should be is never passed through. `rel`
// is checked to stay inside `root` before any file-system call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/install_record.h"
#include "support/error.h"

namespace mv {

// True when the relative path starts with "config/" or "mods/" (bytes,
// case-sensitive): the folders whose files the player may change.
bool is_user_path(std::string_view rel);

// The hash an install record keeps for a file: 64 lower-case hex digits of its
// SHA-256, or "link:" and the target for a symbolic link (never followed).
// A folder or another non-file fails with "cannot read {}".
Result<std::string> record_hash(const std::filesystem::path& path);
// The same for `root/rel`; a link or file in place of one of its folders is
// an error, so nothing outside the tree is ever hashed.
Result<std::string> record_hash_in(const std::filesystem::path& root, std::string_view rel);

// Whether the file at `install_folder/rel`, which the build would replace or
// remove, holds the player's change and must stay: it is under config/ or
// mods/, exists, differs from `new_hash` (when given), and differs from what
// `previous` recorded for it (when recorded).
bool keep_user_file(const std::filesystem::path& install_folder, std::string_view rel, const Record* previous,
                    std::optional<std::string_view> new_hash);

// True when `rel` is a player path (is_user_path) and the player's own things
// stand in the build's way: a real folder at `rel`, or a file or link where one
// of its folders would be. Install keeps these; verify does not count them as
// damage.
bool player_owns_place(const std::filesystem::path& root, std::string_view rel);

// Removes one entry without following links: absent is success, a real folder
// goes with everything below it (links inside removed as links), anything else
// (file, link to a file or a folder) is unlinked itself, never its target.
// The folders above `path` are trusted.
Status remove_entry(const std::filesystem::path& path);
// The same for `root/rel`. When a link or a file stands where one of its
// folders should be, nothing of the tree is there and this succeeds.
Status remove_entry_in(const std::filesystem::path& root, std::string_view rel);

// Removes the empty folders above `path`, nearest first, while they lie
// inside `root` (root itself included). Stops at the first one that cannot be
// removed, and at a link. Never fails.
void prune_empty_parents(const std::filesystem::path& root, const std::filesystem::path& path);

// Moves the file `from` to `root/rel`: missing folders are created; a link or
// a file standing where a folder should be is removed (as itself) and
// replaced by a real folder; whatever is at `root/rel` is removed with
// remove_entry; then `from` is renamed there. Folder and remove failures are
// the system's text alone; a failed rename is "cannot install {root/rel}".
Status place_file(const std::filesystem::path& from, const std::filesystem::path& root, std::string_view rel);

// Gives the file `root/rel` mode 0755 when it is a regular file without any
// execute bit; a link, a folder, an absent path or a file that has an execute
// bit already is left as it is. A failed change is "cannot make {} executable".
Status make_executable_in(const std::filesystem::path& root, std::string_view rel);

// Every entry below `root` that is not a real folder (files, links to files or
// folders, others), found depth first without following links. Failing to
// list a folder or read an entry is the system's text alone.
Result<std::vector<std::filesystem::path>> list_tree_entries(const std::filesystem::path& root);

}  // namespace mv
