// A named pipe where a test expects the code to refuse anything but a
// regular file. Code that opened it for reading would wait for a writer
// forever; after `patience` the trap opens the other end itself and closes it,
// so such a read ends with nothing, the test fails (sprung() tells it) and the
// suite goes on instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace mv::testing {

class FifoTrap {
 public:
  explicit FifoTrap(std::filesystem::path path, std::chrono::milliseconds patience = std::chrono::seconds(10));
  ~FifoTrap();
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

  // True once a reader had to be let go.
  bool sprung();

 private:
  void watch(std::chrono::milliseconds patience);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool sprung_ = false;
  std::thread watcher_;
};

}  // namespace mv::testing
