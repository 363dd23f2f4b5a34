#include "mods/mod_removal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "mods/file_tree.h"
#include "support/file_lock.h"
#include "support/text.h"
#include "support/threads.h"
#include "support/tree.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

Error cannot_delete(int err, const fs::path& path) {
  return Error::from_errno(err).wrap(fmt::format("cannot delete {}", path_text(path)));
}

std::string own_prefix() { return fmt::format("{}{}-", kSetAsidePrefix, ::getpid()); }

// The deletion's lock on the entry `name` of the folder open at `dir`, taken
// without waiting. A link or a file needs none (none is given): its deletion
// is one unlink, which two deleters cannot spoil for each other.
Result<UniqueFd> lock_deletion(int dir, const std::string& name) {
  UniqueFd folder(open_subfolder(dir, name));
  if (folder.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return UniqueFd();
    return fail_errno(errno);
  }
  auto taken = lock_open_file(folder.get(), LockWait::Never);
  if (!taken) return fail(taken.error());
  if (!*taken) return fail("another launcher is deleting it");
  return folder;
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

Result<SetAside> set_mod_aside(const fs::path& mods, std::string_view id) {
  const fs::path folder = mods / id;
  const std::string prefix = own_prefix();
  UniqueFd dir(::open(mods.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(cannot_delete(errno, folder));
  const std::string from(id);
  // Taken before the rename, so no start-up sweep ever sees the set-aside
  // name unlocked while this deletion is live.
  auto lock = lock_deletion(dir.get(), from);
  if (!lock) return fail(std::move(lock.error()).wrap(fmt::format("cannot delete {}", path_text(folder))));
  // The same id may be removed again while its earlier folder is still being
  // deleted: the first free number wins, never replacing anything.
  for (unsigned n = 0;; n++) {
    std::string to = fmt::format("{}{}-{}", prefix, n, id);
    if (rename_no_replace(dir.get(), from, to)) return SetAside{mods / to, std::move(*lock)};
    if (errno != EEXIST) return fail(cannot_delete(errno, folder));
  }
}

void delete_set_aside(SetAside set_aside) {
  // Shared, since a thread's body is copyable: the last copy lets go of the
  // lock, after the deletion or when no thread could be started.
  auto held = std::make_shared<SetAside>(std::move(set_aside));
  (void)spawn_detached([held] {
    (void)remove_path(held->path);
    held->lock.reset();
  });
}

void remove_set_aside_leftovers(const fs::path& mods) {
  UniqueFd dir(::open(mods.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  auto items = list_folder(dir.get());
  if (!items) return;
  for (const FolderItem& item : *items) {
    if (!is_set_aside_name(item.name)) continue;
    // Held while the folder goes, so no other sweep takes it meanwhile.
    auto lock = lock_deletion(dir.get(), item.name);
    if (lock) (void)remove_at(dir.get(), item.name);
  }
}

}  // namespace mv
