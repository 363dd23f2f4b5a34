#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// A folder that vanishes between being made and the lock file's creation
// (another holder removing the folder it made) is made again, this often.
constexpr int kFolderAttempts = 100;

// Makes `dir` with its missing parents; returns those it made, deepest first.
Result<std::vector<fs::path>> make_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = dir; !at.empty() && !exists_no_follow(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  if (missing.empty()) return missing;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).wrap(fmt::format("cannot create {}", path_text(dir))));
  return missing;
}

// True when `path` still names the file open at `fd`.
bool names_open_file(int fd, const fs::path& path) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

void FileLock::release() {
  if (held()) {
    // Removed while still held: a taker that opened it meanwhile finds it
    // gone once it gets the lock, and starts again.
    ::unlink(path_.c_str());
    fd_.reset();
  }
  for (const fs::path& dir : created_) {
    if (::rmdir(dir.c_str()) != 0) break;  // not empty: someone else uses it
  }
  created_.clear();
}

Result<bool> lock_open_file(int fd, LockWait wait) {
  const int operation = wait == LockWait::Never ? LOCK_EX | LOCK_NB : LOCK_EX;
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail_errno(errno);
  }
  return true;
}

Result<std::optional<FileLock>> try_lock_file(const fs::path& path, LockWait wait) {
  FileLock lock;
  lock.path_ = path;
  int folder_attempts = 0;
  while (true) {
    auto made = make_folders(path.parent_path());
    if (!made) return fail(made.error());
    for (fs::path& dir : *made) {
      if (std::find(lock.created_.begin(), lock.created_.end(), dir) == lock.created_.end()) {
        lock.created_.push_back(std::move(dir));
      }
    }
    // Read-only is enough for flock, and works on another user's lock file.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0) {
      if (errno == ENOENT && ++folder_attempts < kFolderAttempts) continue;
      return fail(Error::from_errno(errno).wrap(fmt::format("cannot lock {}", path_text(path))));
    }
    auto taken = lock_open_file(file.get(), wait);
    if (!taken) return fail(std::move(taken.error()).wrap(fmt::format("cannot lock {}", path_text(path))));
    if (!*taken) return std::optional<FileLock>();
    if (names_open_file(file.get(), path)) {
      lock.fd_ = std::move(file);
      return std::optional<FileLock>(std::move(lock));
    }
    // Its holder removed it before letting go: take the new one.
  }
}

}  // namespace mv
