// Advisory locks between processes: two launchers of one user may run side
// by side, and each keeps the other out of a file while it edits or writes
// it.
//
// A lock is an exclusive flock(2) on a lock file of its own, which exists
// only while the lock is held: the holder removes it before it lets go, so no
// lock file stays behind to keep a folder from being removed. A taker that
// finds the file it locked removed or replaced under it (its holder went in
// the meantime) starts again with the file now at the path. A crashed
// holder's lock ends with its process; the file it leaves is taken over by
// the next taker. The locks are advisory: only takers of the same path are
// kept out, and only the launcher takes them.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/unique_fd.h"

namespace mv {

enum class LockWait;

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      path_ = std::move(other.path_);
      fd_ = std::move(other.fd_);
      created_ = std::exchange(other.created_, {});
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_.get() >= 0; }
  // Removes the lock file while still holding it, then lets go; then
  // removes the folders that taking it created, when they are empty.
  void release();

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path&, LockWait);
  std::filesystem::path path_;
  UniqueFd fd_;
  std::vector<std::filesystem::path> created_;  // deepest first
};

enum class LockWait {
  Never,      // another holder has it: answer none at once
  UntilFree,  // block until the holder lets go (the kernel wakes the waiter,
              // so a holder that edits again and again cannot starve it)
};

// Takes the lock at `path`, creating the lock file and its missing folders.
// Errors are the system's, with the path.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path, LockWait wait);

// Takes an exclusive flock(2) on the file or folder open at `fd`, held until
// every descriptor of that open file description is closed. False when
// another open file description holds it (another process, or another open
// of the same path in this one) and `wait` is Never. Errors are the
// system's text alone.
Result<bool> lock_open_file(int fd, LockWait wait);

}  // namespace mv
