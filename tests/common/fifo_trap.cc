/*
 * Creates the FIFO and starts a watcher thread. After the patience period, the watcher repeatedly
 * opens the write end and closes it again. The destructor sets the stop flag under the mutex and
 * joins the watcher.
 */
#include "common/fifo_trap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace mv::testing {

FifoTrap::FifoTrap(std::filesystem::path path, std::chrono::milliseconds patience) : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  // This throws if anything already exists at the path.
  if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("cannot make a FIFO at " + path_.string());
  watcher_ = std::thread([this, patience] { watch(patience); });
}

FifoTrap::~FifoTrap() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

bool FifoTrap::sprung() {
  std::lock_guard lock(mutex_);
  return sprung_;
}

void FifoTrap::watch(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // If the trap is stopped within the patience period, it returns without ever opening the pipe.
  if (changed_.wait_for(lock, patience, [this] { return stopping_; })) return;
  // From now on every reader waiting at the FIFO gets a writer that leaves at once.
  while (!stopping_) {
    // A non-blocking write-only open of a FIFO fails while no reader has it open. Success
    // therefore means a reader was waiting, and closing the pipe gives that reader end-of-file.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      sprung_ = true;
      ::close(fd);
    }
    // Checks again every 50 ms, so a later reader is released too.
    changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
  }
}

}  // namespace mv::testing
