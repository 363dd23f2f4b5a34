/*
 * Checks how free space is measured and budgeted. disk_space reads a real file system and
 * space_reserve sets how much must stay free. SpaceBudget and FileSpaceBudget count planned writes
 * against a probe, which these tests replace with a Disk whose free count they move by hand.
 */
#include "support/disk_space.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/temp_dir.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(DiskSpace, ReportsTheFileSystemOfAFolder) {
  testing::TempDir dir;
  auto space = disk_space(dir.path());
  ASSERT_TRUE(space) << space.error().text();
  EXPECT_GT(space->free, 0u);
  EXPECT_GE(space->total, space->free);
  EXPECT_FALSE(disk_space(dir / "missing"));
}

TEST(DiskSpace, TheReserveIs64MiBOrOnePercentUpTo1GiB) {
  struct Case {
    uint64_t total;
    uint64_t reserve;
  };
  // Each case pairs a total with its expected reserve. 1% of 6400 MiB is 64 MiB, the floor, while
  // 1% of 10000 MiB gives 100 MiB. 1% of 102400 MiB, and of 2^50 bytes, both stop at the 1024 MiB
  // cap.
  for (Case c : {Case{0, 64 * kMiB}, Case{64 * kMiB, 64 * kMiB}, Case{6400 * kMiB, 64 * kMiB},
                 Case{10000 * kMiB, 100 * kMiB}, Case{102400 * kMiB, 1024 * kMiB},
                 Case{uint64_t{1} << 50, 1024 * kMiB}}) {
    EXPECT_EQ(space_reserve(c.total), c.reserve) << c.total;
  }
}

// A probe over a free count the test moves, recording each call.
struct Disk {
  uint64_t free = 0;
  uint64_t total = 10 * kMiB;  // a reserve of 64 MiB
  int probes = 0;
  FreeSpaceProbe probe() {
    return [this](const fs::path&) -> Result<DiskSpace> {
      probes++;
      return DiskSpace{free, total};
    };
  }
};

TEST(SpaceBudget, KeepsTheReserveAndNamesWhatIsMissing) {
  Disk disk;
  // This is exactly 3,000,000 bytes above the 64 MiB reserve, so require(3,000,000) fits and
  // 3,500,001 does not. Messages give decimal megabytes, so the 67,108,864-byte reserve shows as
  // 67 MB.
  disk.free = 64 * kMiB + 3'000'000;
  SpaceBudget budget("/anywhere", disk.probe());
  EXPECT_TRUE(budget.require(3'000'000));
  auto refused = budget.require(3'000'001 + 500'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "not enough free space: 4 MB needed, 70 MB free, 67 MB kept in reserve");
  // Takes are counted out of what the last probe found.
  EXPECT_TRUE(budget.take(2'000'000));
  EXPECT_TRUE(budget.take(1'000'000));
  disk.free -= 3'000'000;  // what was written
  // The message names the 9,000,000 given beside the take of 1 as what is needed. With free now
  // 67,108,864 bytes, nothing is left above the reserve.
  auto over = budget.take(1, 9'000'000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "not enough free space: 9 MB needed, 67 MB free, 67 MB kept in reserve");
}

TEST(SpaceBudget, AsksAgainAtLeastEvery32MiBSoADiskFillingElsewhereIsSeen) {
  Disk disk;
  disk.free = 64 * kMiB + 1024 * kMiB;
  SpaceBudget budget("/anywhere", disk.probe());
  EXPECT_TRUE(budget.require(512 * kMiB));
  int probes = disk.probes;
  // Thirty-two takes of 1 MiB, 32 MiB in all, are counted out of what the require's probe found,
  // without asking again.
  for (int i = 0; i < 32; i++) ASSERT_TRUE(budget.take(kMiB)) << i;
  EXPECT_EQ(disk.probes, probes);
  // Another program takes all but 1 MiB above the reserve.
  disk.free = 65 * kMiB;
  // This take passes the 32 MiB mark and probes again. It sees 65 MiB free, which still leaves its
  // 1 MiB above the reserve.
  EXPECT_TRUE(budget.take(kMiB));
  EXPECT_EQ(disk.probes, probes + 1);
  disk.free = 64 * kMiB + kMiB / 2;
  EXPECT_FALSE(budget.take(kMiB));
}

TEST(SpaceBudget, AFailingProbeFails) {
  SpaceBudget budget("/anywhere", [](const fs::path&) -> Result<DiskSpace> { return fail("probe failed"); });
  EXPECT_EQ(budget.take(1).error().text(), "probe failed");
  EXPECT_EQ(budget.require(1).error().text(), "probe failed");
}

// One file's writer: the probe is asked about the file's own folder, and
// every failure names the file.
TEST(FileSpaceBudget, AsksAboutTheFilesFolderAndNamesTheFile) {
  std::vector<fs::path> asked;
  Disk disk;
  disk.free = 64 * kMiB + 1'000'000;
  FileSpaceBudget budget("/games/downloads/a.part", [&](const fs::path& folder) {
    asked.push_back(folder);
    return disk.probe()(folder);
  });
  EXPECT_TRUE(budget.take(600'000));
  auto refused = budget.require(2'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "cannot write /games/downloads/a.part: not enough free space: 2 MB needed, 68 MB free, 67 MB kept in "
            "reserve");
  // Both the take and the require asked the probe, each time about the file's folder and not the
  // file.
  EXPECT_EQ(asked, std::vector<fs::path>(2, "/games/downloads"));

  FileSpaceBudget unknown("b.part", [&](const fs::path& folder) -> Result<DiskSpace> {
    asked.push_back(folder);
    return fail("probe failed");
  });
  EXPECT_EQ(unknown.take(1).error().text(), "cannot write b.part: probe failed");
  // A path with no folder part is asked about as the current folder.
  EXPECT_EQ(asked.back(), ".");
}

}  // namespace
}  // namespace mv
