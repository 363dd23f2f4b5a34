/*
 * Measures free space with statvfs and hands it out to writers while keeping a reserve untouched.
 * room asks the probe, or disk_space when none is set, and subtracts the reserve. require checks a
 * whole need at once; take draws from a cached allowance and asks again only when that runs short.
 * FileSpaceBudget runs a SpaceBudget on the file's folder and prefixes every failure with the
 * file's name.
 */
#include "support/disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kLeastReserve = 64 * kMiB;
constexpr uint64_t kMostReserve = 1024 * kMiB;
constexpr uint64_t kProbeEvery = 32 * kMiB;

}  // namespace

Result<DiskSpace> disk_space(const fs::path& folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return fail_errno(errno);
  // f_bavail and f_blocks count units of f_frsize, and f_bavail leaves out blocks kept for
  // privileged users.
  uint64_t unit = st.f_frsize;
  return DiskSpace{static_cast<uint64_t>(st.f_bavail) * unit, static_cast<uint64_t>(st.f_blocks) * unit};
}

// E.g. 500 GiB total gives 5 GiB, capped to 1 GiB; 10 GiB gives about 102 MiB; 2 GiB gives 20 MiB,
// raised to 64 MiB.
uint64_t space_reserve(uint64_t total) { return std::clamp(total / 100, kLeastReserve, kMostReserve); }

SpaceBudget::SpaceBudget(fs::path folder, FreeSpaceProbe probe) : folder_(std::move(folder)), probe_(std::move(probe)) {}

Result<uint64_t> SpaceBudget::room() {
  auto space = probe_ ? probe_(folder_) : disk_space(folder_);
  if (!space) return fail(space.error());
  last_ = *space;
  uint64_t reserve = space_reserve(last_.total);
  // Free space at or below the reserve gives zero room instead of wrapping the unsigned
  // subtraction.
  return last_.free > reserve ? last_.free - reserve : 0;
}

Status SpaceBudget::require(uint64_t bytes) {
  auto room_now = room();
  if (!room_now) return fail(room_now.error());
  // The allowance is refilled even when the need is refused, capped at 32 MiB so the disk is asked
  // again soon.
  left_ = std::min(*room_now, kProbeEvery);
  if (bytes <= *room_now) return {};
  return fail("not enough free space: {} needed, {} free, {} kept in reserve", size_text(bytes),
              size_text(last_.free), size_text(space_reserve(last_.total)));
}

Status SpaceBudget::take(uint64_t bytes, uint64_t shown_need) {
  if (bytes <= left_) {
    left_ -= bytes;
    return {};
  }
  auto room_now = room();
  if (!room_now) return fail(room_now.error());
  if (bytes > *room_now) {
    return fail("not enough free space: {} needed, {} free, {} kept in reserve",
                size_text(shown_need ? shown_need : bytes), size_text(last_.free),
                size_text(space_reserve(last_.total)));
  }
  // E.g. room 100 MiB, 10 MiB taken: min(100, 42) - 10 leaves 32 MiB; room 20 MiB leaves 10 MiB.
  left_ = std::min(*room_now, bytes + kProbeEvery) - bytes;
  return {};
}

FileSpaceBudget::FileSpaceBudget(fs::path file, FreeSpaceProbe probe)
    : file_(std::move(file)),
      budget_(file_.has_parent_path() ? file_.parent_path() : fs::path("."), std::move(probe)) {}

Status FileSpaceBudget::take(uint64_t bytes, uint64_t shown_need) { return named(budget_.take(bytes, shown_need)); }

Status FileSpaceBudget::require(uint64_t bytes) { return named(budget_.require(bytes)); }

Status FileSpaceBudget::named(Status done) const {
  if (done) return done;
  return fail(std::move(done.error()).wrap(fmt::format("cannot write {}", path_text(file_))));
}

}  // namespace mv
