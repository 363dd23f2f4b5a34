#include "mods/mod_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mods/file_tree.h"
#include "support/text.h"
#include "support/threads.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

Error cannot_delete(int err, const fs::path& path) {
  return Error::from_errno(err).wrap(fmt::format("cannot delete {}", path_text(path)));
}

std::string own_prefix() { return fmt::format("{}{}-", kSetAsidePrefix, ::getpid()); }

// The names in `dir` (without `.` and `..`); empty when it cannot be listed.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// A rename that never replaces an entry (EEXIST instead). A file system
// without the flag gets a look first, which is as good while this process
// is the only one that makes such names.
bool rename_no_replace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st;
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

}  // namespace

bool is_set_aside_name(std::string_view name) { return name.starts_with(kSetAsidePrefix); }

Status check_mod_folder(const fs::path& mods, std::string_view id) {
  fs::path folder = mods / id;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return fail(cannot_delete(errno, folder));
  return {};
}

Result<fs::path> set_mod_aside(const fs::path& mods, std::string_view id) {
  const fs::path folder = mods / id;
  const std::string prefix = own_prefix();
  UniqueFd dir(::open(mods.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(cannot_delete(errno, folder));
  const std::string from(id);
  // The same id may be removed again while its earlier folder is still being
  // deleted: the first free number wins, never replacing anything.
  for (unsigned n = 0;; n++) {
    std::string to = fmt::format("{}{}-{}", prefix, n, id);
    if (rename_no_replace(dir.get(), from, to)) return mods / to;
    if (errno != EEXIST) return fail(cannot_delete(errno, folder));
  }
}

void delete_set_aside(fs::path set_aside) {
  (void)spawn_detached([set_aside = std::move(set_aside)] { (void)remove_path(set_aside); });
}

void remove_set_aside_leftovers(const fs::path& mods) {
  const std::string own = own_prefix();
  for (const std::string& name : entry_names(mods)) {
    if (is_set_aside_name(name) && !name.starts_with(own)) (void)remove_path(mods / name);
  }
}

}  // namespace mv
