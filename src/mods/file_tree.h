// The two whole-tree operations the mod code uses: removing a path of any kind
// without ever following a link, and copying a folder's content into another
// folder (the fallback when a rename crosses file systems, and the copy of a
// texture pack the player chose as a folder).
#pragma once

#include <filesystem>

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

}  // namespace mv
