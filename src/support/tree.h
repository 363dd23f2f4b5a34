// Link-safe walks over folder trees, one folder at a time through open
// descriptors: a name is looked at and removed relative to the folder that
// holds it, never through a path that a link could redirect.
#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace mv {

// One entry of a folder listing. `folder` is true for a real folder only,
// decided without following links.
struct FolderItem {
  std::string name;
  bool folder = false;
};

// Opens the sub-folder `name` of the folder open at `dir` (AT_FDCWD: the
// working folder) without following a link. Returns the descriptor or -1 with
// errno set; ELOOP or ENOTDIR tell a link or a non-folder.
int open_subfolder(int dir, const std::string& name);

// Lists the folder open at `dir` ("." and ".." left out), in the order the
// system returns them. The caller keeps its descriptor. Errors carry the
// system's text alone.
Result<std::vector<FolderItem>> list_folder(int dir);

// Removes the entry `name` of the folder open at `dir` without following
// links: a real folder goes with everything below it (links inside go as
// links, their targets stay), anything else is unlinked itself. An entry that
// is not there, or that vanishes during the walk, counts as removed. The walk
// keeps its own stack, so a deep tree costs descriptors, not call stack.
// Stops at the first failure with the system's text alone; what was removed
// before it stays removed.
Status remove_at(int dir, const std::string& name);

}  // namespace mv
