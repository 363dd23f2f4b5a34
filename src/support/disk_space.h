// The free space of a file system, and the share of it that the launcher's
// own writers (downloads, unpacking, folder copies) always leave alone, so
// that nothing from outside can take the player's disk to its last byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "support/error.h"

namespace mv {

struct DiskSpace {
  uint64_t free = 0;   // bytes an unprivileged writer may still use
  uint64_t total = 0;  // the file system's size
};

// Where the free space of the file system holding `folder` comes from: the
// system (disk_space) or, in tests, a small file system of their own making.
using FreeSpaceProbe = std::function<Result<DiskSpace>(const std::filesystem::path& folder)>;

// The file system that holds `folder`, as the system tells it.
Result<DiskSpace> disk_space(const std::filesystem::path& folder);

// What stays free: 64 MiB, or 1% of the file system when that is more, but
// never more than 1 GiB.
uint64_t space_reserve(uint64_t total);

// The free space one writer may still fill on the file system of `folder`.
// It asks the probe at the first take, again once what it wrote since could
// have used up what it knew of, and at least every 32 MiB written, so that a
// disk filling from elsewhere as well is noticed on the way.
class SpaceBudget {
 public:
  SpaceBudget(std::filesystem::path folder, FreeSpaceProbe probe);

  // Takes `bytes` for writing, or fails with "not enough free space: {}
  // needed, {} free, {} kept in reserve" naming `shown_need` (`bytes` when 0).
  Status take(uint64_t bytes, uint64_t shown_need = 0);
  // Fails the same way unless `bytes` are free beyond the reserve right now;
  // takes nothing.
  Status require(uint64_t bytes);

 private:
  Result<uint64_t> room();

  std::filesystem::path folder_;
  FreeSpaceProbe probe_;
  DiskSpace last_;
  uint64_t left_ = 0;  // what may be written before the probe is asked again
};

// The budget of the writer of one file (a download), on the file system of
// its folder: every failure, a refusal or a probe that cannot answer, reads
// "cannot write {file}: ...".
class FileSpaceBudget {
 public:
  FileSpaceBudget(std::filesystem::path file, FreeSpaceProbe probe);

  Status take(uint64_t bytes, uint64_t shown_need = 0);
  Status require(uint64_t bytes);

 private:
  Status named(Status done) const;

  std::filesystem::path file_;
  SpaceBudget budget_;
};

}  // namespace mv
