#include "mods/mod_removal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/unique_fd.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using List = std::vector<std::string>;

class ModRemoval : public ::testing::Test {
 protected:
  // A set-aside name as a removal by process `pid` gives it.
  static std::string set_aside_name(pid_t pid, int n, std::string_view id) {
    return fmt::format("{}{}-{}-{}", kSetAsidePrefix, pid, n, id);
  }
  // A set-aside folder with files below it.
  fs::path left_folder(const std::string& name) {
    write_text(mods_ / name / "mod.ron", "(id: \"x\")");
    write_text(mods_ / name / "deep" / "data.bin", "x");
    return mods_ / name;
  }
  // The exclusive flock a removal holds, taken through an open file
  // description of its own, as another launcher's deletion would hold it.
  static UniqueFd hold(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << folder;
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << folder;
    return fd;
  }
  List names() const {
    List out;
    for (const auto& e : fs::directory_iterator(mods_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  fs::path mods_ = dir_ / "mods";
};

// In a pid namespace (a sandbox, a container) the launcher has the same
// process id at every start, so a name with this process's id may well be an
// earlier run's leftover: only the lock tells a live deletion.
TEST_F(ModRemoval, TheSweepRemovesEveryLeftoverWhoseLockItCanTake) {
  const pid_t pid = ::getpid();
  const std::string own = set_aside_name(pid, 0, "old");
  const std::string other = set_aside_name(pid + 1, 0, "other");
  const std::string held = set_aside_name(pid, 1, "held");
  left_folder(own);
  left_folder(other);
  UniqueFd holder = hold(left_folder(held));
  // A link set aside goes as itself; what it names stays.
  write_text(dir_ / "outside" / "keep.txt", "k");
  const std::string link = set_aside_name(pid, 2, "link");
  fs::create_directory_symlink(dir_ / "outside", mods_ / link);
  // Mods, and a mod install's own work folder, are no removal's.
  write_text(mods_ / "kept" / "mod.ron", "(id: \"kept\")");
  write_text(mods_ / ".remove-x" / "mod.ron", "(id: \"x\")");

  remove_set_aside_leftovers(mods_);
  EXPECT_EQ(names(), (List{".remove-x", held, "kept"}));
  EXPECT_EQ(read_text(dir_ / "outside" / "keep.txt"), "k");

  // Once its holder lets go, the held folder is a leftover like any other.
  holder.reset();
  remove_set_aside_leftovers(mods_);
  EXPECT_EQ(names(), (List{".remove-x", "kept"}));
}

// The removal locks the folder before the rename and its thread holds the lock
// until the folder is gone: a sweep meanwhile leaves it alone.
TEST_F(ModRemoval, ALiveDeletionIsLeftToItsThread) {
  left_folder("live");
  auto live = set_mod_aside(mods_, "live");
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ(live->path, mods_ / set_aside_name(::getpid(), 0, "live"));
  remove_set_aside_leftovers(mods_);
  EXPECT_EQ(read_text(live->path / "deep" / "data.bin"), "x");

  delete_set_aside(std::move(*live));
  const fs::path set_aside = mods_ / set_aside_name(::getpid(), 0, "live");
  for (int i = 0; i < 4000 && fs::exists(fs::symlink_status(set_aside)); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(names(), List{});
}

// A folder whose deletion another launcher holds is not set aside again.
TEST_F(ModRemoval, AFolderAnotherDeletionHoldsIsRefusedUnchanged) {
  UniqueFd holder = hold(left_folder("held"));
  auto refused = set_mod_aside(mods_, "held");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            fmt::format("cannot delete {}: another launcher is deleting it", (mods_ / "held").string()));
  EXPECT_EQ(names(), List{"held"});
}

}  // namespace
}  // namespace mv
