/*
 * Tests launching a game and the process helpers behind it. The fixture builds a launcher with one
 * installed game whose engine is a shell script in the install folder. Each test starts it through
 * launch_game and checks the events, toasts, exit requests and job state that the fake app
 * records. The watcher sends a second game-changed when the game ends, so tests wait for that
 * before taking the lock and reading state. The later tests cover exit texts, reaping of unwatched
 * children, waiting on a process, and which descriptors a child keeps.
 */
#include "core/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/fake_app.h"
#include "common/throwing_app.h"
#include "formats/install_record.h"
#include "support/text.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::FakeApp;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Parses an event's payload text as JSON; nlohmann throws if the payload is not valid JSON.
nlohmann::json payload(const testing::Event& e) { return nlohmann::json::parse(e.payload); }

class Launch : public ::testing::Test {
 protected:
  // Members are built in declaration order, so temp_ exists before the fake app uses its path, and
  // fake_ exists before app_ wraps it.
  Launch() : fake_(std::make_shared<FakeApp>(temp_.path())), app_(fake_) {
    install_ = temp_ / "games" / "ostrel";
    Launcher launcher;
    Game game;
    game.id = "ostrel";
    game.title = "Marrowvane: Ostrel";
    game.folder = "ostrel";
    game.engine = Engine{};
    game.engine->exe = "halvory";
    game.engine->mod_manager = "halvory-mod-manager";
    launcher.games.push_back(game);
    // The install folder is keyed by the game's id, matching game.id above.
    launcher.settings.installs["ostrel"] = install_;
    Record record;
    record.version = "1.0.0";
    record.platform = "linux";
    // The record is written and then read back so the game gets an Installed value; without one,
    // launch refuses with "not installed", as RefusalsChangeNothing shows.
    EXPECT_TRUE(write_record(install_, record));
    if (auto r = read_record(install_)) launcher.games[0].installed = Installed{install_, *r};
    // From here on, the launcher lives in the fake app's shared state and is reached through
    // lock_launcher.
    fake_->install(std::move(launcher));
  }

  // Writes the engine executable, named by game.engine->exe, straight into the install folder.
  void engine(const std::string& body) { script(install_ / "halvory", body); }
  static void script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body + "\n");
    // The owner execute bit lets the launcher run the script; the shebang picks /bin/sh.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // The launcher lock is held for the whole launch_game call; index 0 is the fixture's only game.
  Status launch() {
    auto launcher = lock_launcher(*fake_);
    return launch_game(app_, *launcher, 0);
  }
  Launcher& state() { return *fake_->shared().launcher; }  // only while no thread runs

  // Waits for the watcher's game-changed (the second one of a launch).
  void wait_for_end() { ASSERT_TRUE(fake_->wait_for("game-changed", 2)); }

  TempDir temp_;
  std::shared_ptr<FakeApp> fake_;
  App app_;
  fs::path install_;
};

TEST_F(Launch, ExitCodeTexts) {
  EXPECT_EQ(exit_code_text(0), "exit code: 0");
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  // A code this large is shown in hexadecimal, while 0 and 1 above stay decimal.
  EXPECT_EQ(exit_code_text(3221225477u), "exit code: 0xc0000005");
  // The first field of ProcessEnd marks a signal; the second is the signal number or the exit
  // code.
  EXPECT_EQ(process_end_text(ProcessEnd{true, 9}), "signal 9");
  EXPECT_EQ(process_end_text(ProcessEnd{false, 3}), "exit code: 3");
}

TEST_F(Launch, ACleanExitClearsTheJobAndSaysNothing) {
  engine("exit 0");
  ASSERT_TRUE(launch());
  wait_for_end();
  auto events = fake_->events();
  // Exactly two events: the launch's running view, then the watcher's installed view.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(payload(events[0])["status"], "running");
  EXPECT_EQ(payload(events[0])["busyTitle"], "Playing");
  EXPECT_EQ(payload(events[0])["busyLabel"], "Playing");
  EXPECT_EQ(payload(events[0])["cancellable"], false);
  EXPECT_EQ(payload(events[1])["status"], "installed");
  // quit_after_game was never set, so a clean exit asks for no exit.
  EXPECT_TRUE(fake_->exit_requests.empty());
  auto launcher = lock_launcher(*fake_);
  EXPECT_FALSE(launcher->games[0].job);
}

TEST_F(Launch, AFailedExitGivesTheErrorToast) {
  engine("exit 3");
  {
    auto launcher = lock_launcher(*fake_);
    launcher->quit_after_game = true;
  }
  ASSERT_TRUE(launch());
  ASSERT_TRUE(fake_->wait_for("toast"));
  auto toasts = fake_->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload,
            R"({"message":"The game stopped with an error (exit code: 3); its log is in logs/halvory.log","error":true})");
  EXPECT_TRUE(fake_->exit_requests.empty());
  auto launcher = lock_launcher(*fake_);
  EXPECT_FALSE(launcher->quit_after_game);
  EXPECT_FALSE(launcher->games[0].job);
}

TEST_F(Launch, AGameKilledByASignalNamesTheSignal) {
  // $$ is the shell's own pid, so the script kills itself with signal 9.
  engine("kill -9 $$");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(fake_->wait_for("toast"));
  EXPECT_EQ(payload(fake_->events_named("toast")[0])["message"],
            "The game stopped with an error (signal 9); its log is in logs/halvory.log");
}

TEST_F(Launch, QuitAfterGameEndsTheLauncherOnACleanExit) {
  engine("exit 0");
  {
    auto launcher = lock_launcher(*fake_);
    launcher->quit_after_game = true;
    launcher->settings.on_launch = OnLaunch::KeepOpen;
  }
  ASSERT_TRUE(launch());
  wait_for_end();
  // The exit is requested under the same hold of the lock as the event.
  auto launcher = lock_launcher(*fake_);
  EXPECT_EQ(fake_->exit_requests, std::vector<int>{0});
}

TEST_F(Launch, WhatEscapesTheWatchReportsTheGamesEndAsFailed) {
  // The watcher's own game-changed (the second of a launch) throws: the
  // thread reports the end as failed instead of ending the program, and a
  // `--play` launcher stays open.
  engine("exit 0");
  // A second fake app whose second game-changed throws, so the watcher's own event fails.
  auto throwing = std::make_shared<testing::ThrowingApp>(temp_.path(), "game-changed", 2);
  // state() is read without the lock, which the fixture allows only while no game thread runs.
  Launcher copy = state();
  copy.quit_after_game = true;
  throwing->install(std::move(copy));
  {
    auto launcher = lock_launcher(*throwing);
    ASSERT_TRUE(launch_game(throwing, *launcher, 0));
  }
  ASSERT_TRUE(throwing->wait_for("toast"));
  auto toasts = throwing->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload,
            R"({"message":"The game failed: )" + std::string(testing::kThrownText) + R"(","error":true})");
  auto changed = throwing->events_named("game-changed");
  ASSERT_EQ(changed.size(), 2u);  // the launch's, then the failure's
  EXPECT_EQ(payload(changed[1])["status"], "installed");
  EXPECT_TRUE(throwing->exit_requests.empty());
  auto launcher = lock_launcher(*throwing);
  EXPECT_FALSE(launcher->games[0].job);
  EXPECT_FALSE(launcher->quit_after_game);
}

TEST_F(Launch, RefusalsChangeNothing) {
  // A missing executable names its path.
  auto missing = launch();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), path_text(install_ / "halvory") + " is missing; verify the game");

  // A folder passes the existence test and fails to start.
  fs::create_directories(install_ / "halvory");
  auto folder = launch();
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().text().starts_with("cannot start the game: ")) << folder.error().text();
  fs::remove(install_ / "halvory");

  {
    auto launcher = lock_launcher(*fake_);
    // With no engine, launch reports "not installed", the same text as with no Installed value.
    launcher->games[0].engine.reset();
  }
  auto no_engine = launch();
  ASSERT_FALSE(no_engine);
  EXPECT_EQ(no_engine.error().text(), "not installed");
  {
    auto launcher = lock_launcher(*fake_);
    launcher->games[0].engine = Engine{};
    launcher->games[0].installed.reset();
  }
  EXPECT_EQ(launch().error().text(), "not installed");

  // No refusal sent an event, minimized the window or asked to exit.
  EXPECT_TRUE(fake_->events().empty());
  EXPECT_EQ(fake_->minimize_count, 0);
  EXPECT_TRUE(fake_->exit_requests.empty());
  auto launcher = lock_launcher(*fake_);
  EXPECT_FALSE(launcher->games[0].job);
}

TEST_F(Launch, OnLaunchChoices) {
  struct Case {
    OnLaunch choice;
    bool window;
    int minimized;
    std::vector<int> exits;
  };
  // A window is minimized only for Minimize when one exists; Close alone requests exit code 0.
  const Case cases[] = {
      {OnLaunch::Minimize, true, 1, {}},
      {OnLaunch::Minimize, false, 0, {}},
      {OnLaunch::KeepOpen, true, 0, {}},
      {OnLaunch::Close, true, 0, {0}},
  };
  engine("exit 0");
  for (const auto& c : cases) {
    // Fake counters and events are reset so each case is checked on its own.
    fake_->clear_events();
    fake_->minimize_count = 0;
    fake_->exit_requests.clear();
    fake_->window_exists = c.window;
    {
      auto launcher = lock_launcher(*fake_);
      launcher->settings.on_launch = c.choice;
    }
    ASSERT_TRUE(launch());
    wait_for_end();
    auto launcher = lock_launcher(*fake_);
    EXPECT_EQ(fake_->minimize_count, c.minimized);
    EXPECT_EQ(fake_->exit_requests, c.exits);
    // With close the running view was still sent before the launcher ends.
    EXPECT_EQ(payload(fake_->events()[0])["status"], "running");
  }
}

TEST_F(Launch, TheGameRunsInItsFolderWithNullStreamsAndNoInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  // A copy at the fixed number 57 gives the script a known descriptor to probe.
  ASSERT_GE(::dup2(leaked, 57), 0);
  // Field 6 of /proc/<pid>/stat is the session id; it equals $$ only if the game leads its own
  // session.
  engine(
      "pwd > cwd.txt\n"
      "s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)\n"
      "echo \"$s0 $s1 $s2\" > streams.txt\n"
      "if [ -e /proc/$$/fd/57 ]; then echo leaked > fds.txt; else echo clean > fds.txt; fi\n"
      "sid=$(cut -d' ' -f6 /proc/$$/stat); if [ \"$sid\" = \"$$\" ]; then echo own > sid.txt; fi");
  ASSERT_TRUE(launch());
  wait_for_end();
  ::close(57);
  ::close(leaked);
  EXPECT_EQ(read_text(install_ / "cwd.txt"), install_.string() + "\n");
  EXPECT_EQ(read_text(install_ / "streams.txt"), "/dev/null /dev/null /dev/null\n");
  EXPECT_EQ(read_text(install_ / "fds.txt"), "clean\n");
  EXPECT_EQ(read_text(install_ / "sid.txt"), "own\n");  // its own session: it outlives the launcher
}

TEST_F(Launch, TheDiscPathTheGameWroteShowsAfterItEnds) {
  fs::path image = temp_ / "discs" / "my image.iso";
  write_text(image, "disc");
  // The image path has a space in it; the script writes it as iso_path into config/settings.ron
  // inside the install folder.
  engine("mkdir -p config\nprintf '(\\n    iso_path: Some(\"%s\"),\\n)\\n' '" + image.string() + "' > config/settings.ron");
  ASSERT_TRUE(launch());
  wait_for_end();
  // The disc path shows up in the watcher's game-changed, the second one, after the game has
  // written its settings.
  EXPECT_EQ(payload(fake_->events_named("game-changed")[1])["discImage"], image.string());
}

TEST_F(Launch, APlayLaunchThatFailsClearsTheQuitFlagAndSaysWhy) {
  {
    auto launcher = lock_launcher(*fake_);
    // No engine script exists yet, so this play launch fails, reports it as a toast and leaves
    // quit_after_game false.
    launch_pending_play(app_, *launcher, 0);
    EXPECT_FALSE(launcher->quit_after_game);
    EXPECT_FALSE(launcher->games[0].job);
  }
  auto toasts = fake_->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(payload(toasts[0])["message"],
            "The game failed: " + path_text(install_ / "halvory") + " is missing; verify the game");
  EXPECT_EQ(payload(toasts[0])["error"], true);

  engine("exit 0");
  {
    auto launcher = lock_launcher(*fake_);
    launch_pending_play(app_, *launcher, 0);
    // Once the script exists, the play launch succeeds and sets quit_after_game, so a clean exit
    // later requests exit 0.
    EXPECT_TRUE(launcher->quit_after_game);
  }
  wait_for_end();
  auto launcher = lock_launcher(*fake_);
  EXPECT_EQ(fake_->exit_requests, std::vector<int>{0});
}

// The pids of this process's children that have ended but were not reaped.
std::vector<int> zombie_children() {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Searches for the last ')', because the command name inside the parentheses may itself hold
    // spaces or parentheses.
    size_t close = line.rfind(')');
    // After ") " come the state letter at close+2 and the parent pid from close+4; shorter lines
    // are skipped.
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    int ppid = std::atoi(line.c_str() + close + 4);
    // atoi on the whole line reads the leading pid field.
    if (ppid == ::getpid() && state == 'Z') out.push_back(std::atoi(line.c_str()));
  }
  return out;
}

TEST_F(Launch, AnUnwatchedProcessIsReaped) {
  script(install_ / "tool", "echo ran > ran.txt");
  auto spec = exe_command(install_, "tool");
  ASSERT_TRUE(spec);
  ASSERT_TRUE(start_unwatched(*spec));
  // Wait (bounded) until the tool has run and its reaper has collected it.
  bool done = false;
  // Polls every 10 ms, at most 2000 times, so about 20 s in all.
  for (int i = 0; i < 2000 && !done; i++) {
    done = read_text(install_ / "ran.txt") == "ran\n" && zombie_children().empty();
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(fake_->events().empty());
}

TEST_F(Launch, WaitingReportsExitCodesAndSignals) {
  script(install_ / "five", "exit 5");
  script(install_ / "term", "kill -TERM $$");
  auto five = start_process(*exe_command(install_, "five"));
  ASSERT_TRUE(five);
  auto end = wait_process(*five);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->signalled);
  EXPECT_EQ(end->value, 5);
  auto term = start_process(*exe_command(install_, "term"));
  ASSERT_TRUE(term);
  end = wait_process(*term);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->signalled);
  EXPECT_EQ(end->value, 15);
  // The second wait fails because the first one already reaped the process.
  EXPECT_FALSE(wait_process(*term));  // already reaped: the system's error
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Any child of the launcher (the restarted launcher keeps its standard
// streams) gets none of the launcher's other descriptors, even one opened
// without close-on-exec.
TEST(StartChild, PassesOnlyTheStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  // The probe exits 7 if the stray descriptor is open and 8 if fd 2 is missing, so exit 0 means
  // only the standard streams came through.
  const std::string probe = fmt::format("test -e /proc/self/fd/{} && exit 7; test -e /proc/self/fd/2 || exit 8", leaked);
  for (bool inherit : {true, false}) {
    SCOPED_TRACE(inherit ? "keeping the streams" : "streams on /dev/null");
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"/bin/sh", "-c", probe};
    spec.inherit_streams = inherit;
    // A new session is asked for only when the streams go to /dev/null, matching how the game
    // itself is started.
    spec.new_session = !inherit;
    auto pid = start_child(spec);
    ASSERT_TRUE(pid) << pid.error().text();
    auto end = wait_process(*pid);
    ASSERT_TRUE(end);
    EXPECT_EQ(process_end_text(*end), "exit code: 0");
  }
  ::close(leaked);
}

}  // namespace
}  // namespace mv
