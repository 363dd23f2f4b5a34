// The end of a job reads the game's disk facts, the disc search included,
// without holding the Launcher lock, and stores them under it.
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "core/jobs.h"
#include "core/refresh.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"
#include "support/unique_fd.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// An installed game with a job, whose disc image only the search under the
// player's Games folder finds; the search's write-back is held up by the
// test holding the settings lock.
class RefreshOutsideTheLock : public ::testing::Test {
 protected:
  RefreshOutsideTheLock() : app_(std::make_shared<FakeApp>(temp_.path())) {
    install_ = temp_ / "games" / "ostrel";
    found_ = app_->folders().profile / "Games" / "Halvory.iso";
    write_text(found_, "disc");
    Launcher launcher;
    Game game;
    game.id = "ostrel";
    game.engine = Engine{};
    game.job = Job{};
    game.job->kind = JobKind::Installing;
    launcher.games.push_back(game);
    launcher.settings.installs["ostrel"] = install_;
    Record record;
    record.version = "1.0.0";
    record.platform = "linux";
    EXPECT_TRUE(write_record(install_, record));
    app_->install(std::move(launcher));
  }

  // Ends the job on a thread of its own once the search has begun: returns
  // when the search root has been opened for listing.
  void finish_while_searching() {
    UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_GE(watch.get(), 0);
    ASSERT_GE(inotify_add_watch(watch.get(), found_.parent_path().c_str(), IN_OPEN), 0);
    ending_ = std::thread([this] { finish_job(*app_, 0, JobKind::Installing, std::string("Installed")); });
    pollfd p{watch.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the search never listed its root";
  }

  // Whether the Launcher lock can be taken while the ending thread waits for
  // the settings lock; and whether the game was still busy then.
  bool lock_is_free(bool& busy) {
    for (int tries = 0; tries < 4000; tries++) {
      if (app_->shared().mutex.try_lock()) {
        busy = app_->shared().launcher->games[0].job.has_value();
        app_->shared().mutex.unlock();
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void end() {
    settings_lock_.unlock();
    if (ending_.joinable()) ending_.join();
  }

  ~RefreshOutsideTheLock() override {
    if (settings_lock_.owns_lock()) settings_lock_.unlock();
    if (ending_.joinable()) ending_.join();
  }

  TempDir temp_;
  std::shared_ptr<FakeApp> app_;
  fs::path install_;
  fs::path found_;
  std::unique_lock<std::recursive_mutex> settings_lock_ = lock_engine_settings();
  std::thread ending_;
};

TEST_F(RefreshOutsideTheLock, AJobsEndSearchesWithoutTheLockAndStaysBusyUntilItStores) {
  finish_while_searching();
  bool busy = false;
  EXPECT_TRUE(lock_is_free(busy)) << "the search ran under the Launcher lock";
  EXPECT_TRUE(busy) << "the job was cleared before its facts were stored";
  end();

  auto launcher = lock_launcher(*app_);
  EXPECT_FALSE(launcher->games[0].job);
  ASSERT_TRUE(launcher->games[0].installed);
  EXPECT_EQ(launcher->games[0].disc_image, found_);
  EXPECT_EQ(read_text(settings_ron_path(install_)), "(\n    iso_path: Some(\"" + found_.string() + "\"),\n)\n");
  auto events = app_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "game-changed");
  EXPECT_EQ(events[1].name, "mods-changed");
  EXPECT_EQ(events[2].name, "toast");
}

TEST_F(RefreshOutsideTheLock, ARefreshThatBeganLaterWins) {
  finish_while_searching();
  bool busy = false;
  ASSERT_TRUE(lock_is_free(busy)) << "the search ran under the Launcher lock";
  // Meanwhile, under the lock: the player picks a disc of their own, and the
  // game's record goes; the refresh after that stores what it reads.
  const fs::path chosen = temp_ / "discs" / "mine.iso";
  write_text(chosen, "disc");
  ASSERT_TRUE(set_iso_path(install_, chosen));
  fs::remove(record_path(install_));
  {
    auto launcher = lock_launcher(*app_);
    refresh_game(*launcher, 0, disc_places(app_->folders()));
  }
  end();

  // The job's end read before those changes: its facts are dropped, and its
  // search's find does not overwrite the player's choice.
  auto launcher = lock_launcher(*app_);
  EXPECT_FALSE(launcher->games[0].job);
  EXPECT_FALSE(launcher->games[0].installed);
  EXPECT_FALSE(launcher->games[0].disc_image);
  EXPECT_EQ(read_text(settings_ron_path(install_)), "(\n    iso_path: Some(\"" + chosen.string() + "\"),\n)\n");
}

}  // namespace
}  // namespace mv
