// Small file systems for the free-space probe: what the code under test
// writes below a folder uses up a capacity of the test's choosing.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/disk_space.h"

namespace mv::testing {

// What the launcher must leave free on any file system under 6.4 GiB, as
// tests expect it (not as the code computes it).
constexpr uint64_t kSmallDiskReserve = uint64_t{64} << 20;

// The bytes the files below `root` take (whole 4 KiB blocks, as the code's
// own estimates count them). A missing root takes nothing.
inline uint64_t used_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  uint64_t used = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      used += (static_cast<uint64_t>(st.st_size) + 4095) / 4096 * 4096;
    }
  }
  return used;
}

// A file system of `capacity` bytes: free is the capacity less what lies
// below `root` and less `elsewhere` (what other programs take meanwhile).
struct SmallDisk {
  std::filesystem::path root;
  uint64_t capacity = 0;
  std::shared_ptr<std::atomic<uint64_t>> elsewhere = std::make_shared<std::atomic<uint64_t>>(0);

  FreeSpaceProbe probe() const {
    return [root = root, capacity = capacity, elsewhere = elsewhere](const std::filesystem::path&) -> Result<DiskSpace> {
      uint64_t taken = used_below(root) + elsewhere->load();
      return DiskSpace{taken < capacity ? capacity - taken : 0, capacity};
    };
  }
};

// A probe that always finds `room` bytes free beyond the reserve of a 1 GiB
// file system.
inline FreeSpaceProbe room_for(uint64_t room) {
  return [room](const std::filesystem::path&) -> Result<DiskSpace> {
    constexpr uint64_t kTotal = uint64_t{1} << 30;
    return DiskSpace{space_reserve(kTotal) + room, kTotal};
  };
}

}  // namespace mv::testing
