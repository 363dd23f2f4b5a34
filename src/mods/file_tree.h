// The two whole-tree operations the mod code uses: removing a path of any kind
// without ever following a link, and copying a folder's content into another
// folder (the fallback when a rename crosses file systems, and the copy of a
// texture pack the player chose as a folder).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace mv {

// Removes a file, a link or a folder with everything below it. A link, at the
// top or anywhere inside, goes as itself and its target stays untouched. The
// folders above `path` are trusted. A path that does not exist is an error.
// Failures are the system's text alone, with no context of their own; the walk
// stops at the first one and what was removed before it stays removed.
Status remove_path(const std::filesystem::path& path);

// Copies the content of `source` into `destination`, creating it and its
// missing parents. The source side follows links (a linked folder arrives as
// a real folder, a linked file as its content); the destination side never
// does: a link standing there in the way of a folder is an error, and a file
// of the same name is replaced, not written through. Files keep their
// permission bits (never setuid, setgid or sticky); nothing in the destination
// that the source lacks is deleted.
// Errors: creating, listing or inspecting fail with the system's text alone; a
// failed file copy is "cannot copy {source file}" over the system's error; a
// linked folder that leads back to one of its own ancestors, or into the
// destination, is "cannot copy {folder}: it leads back into the folder being
// copied". The copy stops at the first failure and keeps what it copied.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies `source` into `destination` as copy_tree does, except that every real
// folder (told by its device and inode) is taken once: a folder reached again,
// through a second link or a link back to one of its ancestors, is passed
// over, so however its links are laid out a tree costs what its real folders
// hold. A link into the destination is passed over the same way. With an empty
// `destination` nothing is written: the walk only visits, by the same rule.
// `visit` gets the name of each file (anything that is not a folder) once it
// is copied. Every failure names its path: "cannot read {}" for a folder that
// cannot be opened or listed and for an entry that cannot be inspected (a
// dangling link, a loop of links, a name too long), "cannot create {}" for a
// destination folder, "cannot copy {}" for a file. The walk keeps its own
// stack, so a deep tree costs descriptors, not call stack; it stops at the
// first failure and keeps what it copied.
Status copy_tree_once(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::function<void(const std::string& name)>& visit);

// Refuses a source the player chose when, links resolved, it is one of
// `folders` or lies below one of them: these are the folders that the job is
// about to empty or replace, so reading the source afterwards would find it
// gone. "{source} lies in {folder}, which this import replaces; move it
// elsewhere first", both as resolved. Folders are compared by device and
// inode; one that is missing, or is a link (the job removes only the link),
// holds nothing. A source that cannot be resolved passes: reading it fails
// with its own text.
Status refuse_source_in(const std::filesystem::path& source, const std::vector<std::filesystem::path>& folders);

}  // namespace mv
