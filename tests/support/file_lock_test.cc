/*
 * Tests lock files taken with try_lock_file. A failure is an error, and a lock held elsewhere is a
 * success with no FileLock. A held FileLock removes its file, and any folders it made, when
 * released or destroyed, while a move hands the lock on.
 */
#include "support/file_lock.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_test.h"
#include "common/temp_dir.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildTest;
using testing::child_env;
using testing::TempDir;
using testing::write_text;

FileLock take(const fs::path& path, LockWait wait = LockWait::Never) {
  auto lock = try_lock_file(path, wait);
  EXPECT_TRUE(lock) << lock.error().text();
  EXPECT_TRUE(lock && *lock);
  // Hands back an empty FileLock when taking failed, so the test goes on after the expectations
  // above have reported it.
  return lock && *lock ? std::move(**lock) : FileLock();
}

bool taken(const fs::path& path, LockWait wait = LockWait::Never) {
  auto lock = try_lock_file(path, wait);
  EXPECT_TRUE(lock) << lock.error().text();
  // The lock taken here goes when this function returns, so a true result also releases it and
  // removes its file again.
  return lock && lock->has_value();
}

// Waits (without a time limit of its own: ctest has one) for `path` to exist.
void await_file(const fs::path& path) {
  while (!fs::exists(path)) std::this_thread::sleep_for(1ms);
}

TEST(FileLock, OneHolderAtATimeAndNoLockFileAfterwards) {
  TempDir dir;
  fs::path path = dir / "settings.lock";
  {
    FileLock first = take(path);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(taken(path));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(taken(path));
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLock, MakesMissingFoldersAndRemovesOnlyThose) {
  TempDir dir;
  fs::create_directories(dir / "kept");
  {
    FileLock lock = take(dir / "kept" / "made" / "deeper" / "a.lock");
    EXPECT_TRUE(fs::is_directory(dir / "kept" / "made" / "deeper"));
  }
  // Only the folders the lock made, made and deeper, go; kept existed before and stays.
  EXPECT_FALSE(fs::exists(dir / "kept" / "made"));
  EXPECT_TRUE(fs::is_directory(dir / "kept"));

  // A folder that holds something else by then stays.
  {
    FileLock lock = take(dir / "kept" / "made" / "a.lock");
    write_text(dir / "kept" / "made" / "other", "x");
  }
  EXPECT_TRUE(fs::exists(dir / "kept" / "made" / "other"));
}

TEST(FileLock, AWaiterGetsTheLockWhenItsHolderLetsGo) {
  TempDir dir;
  fs::path path = dir / "a.lock";
  FileLock holder = take(path);
  std::thread waiter([&] { EXPECT_TRUE(taken(path, LockWait::UntilFree)); });
  std::this_thread::sleep_for(20ms);  // the outcome does not depend on it
  holder.release();
  waiter.join();
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLock, AReleasedLockIsTakenOnceByTheMovedToOwner) {
  TempDir dir;
  fs::path path = dir / "a.lock";
  FileLock moved;
  {
    FileLock first = take(path);
    moved = std::move(first);
    // A moved-from FileLock no longer holds, and its end at this brace must not release the lock
    // that moved now owns.
    EXPECT_FALSE(first.held());
  }
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(taken(path));
  moved.release();
  EXPECT_TRUE(taken(path));
}

// Holds the lock named by the parent until it is killed.
TEST(FileLockChild, DISABLED_HoldsUntilKilled) {
  // gtest skips a DISABLED_ test in normal runs. ChildTest starts this one by name and passes both
  // paths through the environment.
  auto lock = try_lock_file(child_env("MV_LOCK_PATH"), LockWait::Never);
  ASSERT_TRUE(lock && *lock);
  // The empty file tells the parent the lock is held, so its check that the lock is taken cannot
  // come too early.
  write_text(child_env("MV_LOCK_HELD"), "");
  while (true) std::this_thread::sleep_for(1s);
}

TEST(FileLock, AnotherProcessKeepsItUntilItDies) {
  TempDir dir;
  fs::path path = dir / "work" / "a.lock";
  ChildTest child("FileLockChild.DISABLED_HoldsUntilKilled",
                  {{"MV_LOCK_PATH", path.string()}, {"MV_LOCK_HELD", (dir / "held").string()}});
  ASSERT_TRUE(child.started());
  await_file(dir / "held");
  EXPECT_FALSE(taken(path));
  child.kill();
  // The dead holder's lock file is still there; its lock went with it.
  EXPECT_TRUE(fs::exists(path));
  // Taking it now succeeds, and this taker's release removes the file the dead holder left.
  EXPECT_TRUE(taken(path));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace mv
