// The bodies of the game commands: their preconditions, refusals, the jobs
// they record and the workers and processes they start.
#include "commands/game_commands.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "core/jobs.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"
#include "support/text.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A port on 127.0.0.1 that nothing listens on: downloads there fail at once.
int closed_port() {
  // addr{} leaves sin_port at 0, so bind lets the system choose a free port and getsockname reads
  // it back. Closing the socket leaves that port with no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Event payloads are JSON text, so this parses one for field checks.
nlohmann::json payload(const testing::Event& e) { return nlohmann::json::parse(e.payload); }

const char* kDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// The states set_state can build. Their status strings in the games answer are checked below, for
// example Busy gives "busy" and Running gives "running".
enum class State { Unavailable, NotInstalled, Installed, UpdateAvailable, Busy, Running };

class GameCommands : public testing::CommandTest {
 protected:
  // All three engine URLs point at the closed port, so any download fails quickly. remote starts
  // as RemoteNone, and install_ is the game's folder inside the test library.
  GameCommands() {
    std::string local = fmt::format("http://127.0.0.1:{}/", closed_port());
    auto launcher = lock_launcher(*app_);
    Game& game = launcher->games.at(0);
    game.engine->manifest_url = local + "latest.json";
    game.engine->download_base = local;
    game.engine->changelog_url = local + "CHANGELOG.md";
    game.remote = RemoteNone{};
    launcher->settings.library_dir = dir_ / "library";
    install_ = dir_ / "library" / game.folder;
  }

  // A release offering one linux Game build, with the given version.
  static LatestRelease release(const std::string& version) {
    LatestRelease r;
    r.version = version;
    r.builds["linux"][PackageKind::Game] = Build{"ostrel-linux.zip", 100, kDigest};
    return r;
  }

  // Installed-like states first write an install record at version 1.0.0. UpdateAvailable then
  // differs only by a remote release 1.1.0, and NotInstalled only by a remote release 1.0.0 with
  // no record. Unavailable writes nothing and keeps RemoteNone.
  void set_state(State state) {
    if (state == State::Installed || state == State::UpdateAvailable || state == State::Busy ||
        state == State::Running) {
      Record record;
      record.version = "1.0.0";
      record.platform = "linux";
      record.archive = Build{"ostrel-linux.zip", 100, kDigest};
      ASSERT_TRUE(write_record(install_, record));
    }
    auto launcher = lock_launcher(*app_);
    Game& game = launcher->games[0];
    // Registration follows the record file on disk, not the requested state. A caller that reuses
    // the fixture must therefore remove install_ first, as the precondition test does.
    if (fs::exists(record_path(install_))) {
      launcher->settings.installs["ostrel"] = install_;
      game.installed = Installed{install_, *read_record(install_)};
    }
    if (state == State::NotInstalled) game.remote = RemoteReady{release("1.0.0")};
    if (state == State::UpdateAvailable) game.remote = RemoteReady{release("1.1.0")};
    // Busy gets a verifying job with progress 0.5. Running gets a playing job with no progress.
    // Each has its own cancel flag, which starts false.
    if (state == State::Busy) game.job = Job{"Checking files", "", 0.5f, std::make_shared<std::atomic<bool>>(false), true, JobKind::Verifying};
    if (state == State::Running) game.job = Job{"Playing", "", std::nullopt, std::make_shared<std::atomic<bool>>(false), false, JobKind::Playing};
  }

  // The engine is stood in for by a shell script with owner read, write and execute rights, so the
  // launcher can start it.
  void engine_script(const std::string& name, const std::string& body) {
    fs::path path = install_ / name;
    write_text(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  // Reads the first game's status from the games command's answer, which is the same view the page
  // receives.
  std::string status() {
    auto answer = games_command(app_);
    return nlohmann::json::parse(answer.text)[0]["status"];
  }

  // Commands that run or quietly do nothing both answer with the JSON text "null".
  static void expect_null(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Value) << a.text;
    EXPECT_EQ(a.text, "null");
  }

  fs::path install_;
};

// Each state is built from a clean start. The job, install, installs map and folder are cleared so
// nothing leaks from the previous iteration.
TEST_F(GameCommands, PreconditionsThatDoNotHoldAnswerNullAndSendNothing) {
  struct Case {
    State state;
    const char* status;
  };
  const Case states[] = {
      {State::Unavailable, "unavailable"},
      {State::Busy, "busy"},
      {State::Running, "running"},
  };
  for (const auto& c : states) {
    SCOPED_TRACE(c.status);
    {
      auto launcher = lock_launcher(*app_);
      launcher->games[0].job.reset();
      launcher->games[0].installed.reset();
      launcher->settings.installs.clear();
    }
    fs::remove_all(install_);
    set_state(c.state);
    ASSERT_EQ(status(), c.status);
    app_->clear_events();

    expect_null(primary_action_command(app_, "ostrel"));
    expect_null(launch_command(app_, "ostrel"));
    expect_null(verify_command(app_, "ostrel"));
    expect_null(uninstall_command(app_, "ostrel", true));
    // The disc image refusal and the silent mod manager are checked only when nothing is
    // installed. Busy and Running have a record, so those commands behave differently there.
    if (c.state == State::Unavailable) {
      expect_null(open_mod_manager_command(app_, "ostrel"));
      Answer disc = set_disc_image_command(app_, "ostrel", "/discs/halvory.iso");
      EXPECT_EQ(disc.kind, Answer::Kind::Error);
      EXPECT_EQ(disc.text, "Install the game first");
    }
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(app_->exit_requests.empty());
    EXPECT_EQ(status(), c.status);
    // No .marrowvane folder appeared in the library, so none of the refused commands began any
    // work there.
    EXPECT_FALSE(fs::exists(dir_ / "library" / ".marrowvane"));
  }
}

// Without an engine, verify and the mod manager do nothing and send nothing. Uninstall still runs
// on a worker that cannot be cancelled, and ends with a toast. Remote is RemoteNone, so the game
// returns to unavailable.
TEST_F(GameCommands, ANonInstalledOrEngineLessGameIsNotVerifiedButIsUninstalled) {
  set_state(State::Installed);
  {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].engine.reset();
  }
  expect_null(verify_command(app_, "ostrel"));
  expect_null(open_mod_manager_command(app_, "ostrel"));
  EXPECT_TRUE(app_->events().empty());
  expect_null(uninstall_command(app_, "ostrel", false));
  ASSERT_TRUE(app_->wait_for("toast"));
  auto first = payload(app_->events_named("game-changed")[0]);
  EXPECT_EQ(first["busyTitle"], "Uninstalling");
  EXPECT_EQ(first["busyLabel"], "Uninstalling");
  EXPECT_EQ(first["cancellable"], false);
  EXPECT_EQ(payload(app_->events_named("toast")[0])["message"], "Marrowvane: Ostrel was uninstalled");
  EXPECT_EQ(status(), "unavailable");
}

// The library folder exists before the answer returns. The worker's first event marks the game
// busy and cancellable. The download to the closed port then fails, giving an error toast, and the
// status falls back to not-installed.
TEST_F(GameCommands, InstallRecordsTheJobThenTheWorkerReportsItsEnd) {
  set_state(State::NotInstalled);
  ASSERT_EQ(status(), "not-installed");
  expect_null(primary_action_command(app_, "ostrel"));
  EXPECT_TRUE(fs::is_directory(dir_ / "library"));
  ASSERT_TRUE(app_->wait_for("toast"));
  auto first = payload(app_->events()[0]);
  EXPECT_EQ(first["status"], "busy");
  EXPECT_EQ(first["busyTitle"], "Installing");
  EXPECT_EQ(first["busyLabel"], "Installing");
  EXPECT_EQ(first["cancellable"], true);
  auto toast = payload(app_->events_named("toast")[0]);
  EXPECT_EQ(toast["error"], true);
  EXPECT_TRUE(toast["message"].get<std::string>().starts_with("Installing failed: ")) << toast;
  EXPECT_EQ(status(), "not-installed");
}

// The first refusal comes from creating a folder under a regular file, which fails with "Not a
// directory". The second comes from /proc, which exists but cannot be written. Neither starts a
// job.
TEST_F(GameCommands, InstallRefusesALibraryItCannotUse) {
  set_state(State::NotInstalled);
  write_text(dir_ / "file", "x");
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.library_dir = dir_ / "file" / "library";
  }
  Answer create = primary_action_command(app_, "ostrel");
  EXPECT_EQ(create.kind, Answer::Kind::Error);
  EXPECT_EQ(create.text, "Cannot create " + path_text(dir_ / "file" / "library") + ": Not a directory");
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.library_dir = fs::path("/proc");
  }
  Answer write = primary_action_command(app_, "ostrel");
  EXPECT_EQ(write.kind, Answer::Kind::Error);
  EXPECT_EQ(write.text, "Cannot write to /proc; choose another folder in Settings");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(status(), "not-installed");
}

// An update is started even with the library set to /proc, so the library check applies only to a
// fresh install. The worker then fails at the download.
TEST_F(GameCommands, AnUpdateNeitherCreatesNorTestsTheLibrary) {
  set_state(State::UpdateAvailable);
  ASSERT_EQ(status(), "update-available");
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.library_dir = fs::path("/proc");
  }
  expect_null(primary_action_command(app_, "ostrel"));
  ASSERT_TRUE(app_->wait_for("toast"));
  EXPECT_EQ(payload(app_->events()[0])["busyTitle"], "Updating");
  EXPECT_EQ(payload(app_->events()[0])["busyLabel"], "Updating");
  auto message = payload(app_->events_named("toast")[0])["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("Updating failed: ")) << message;
}

// The label differs from the title here ("Checking files"). The toast's count comes from the
// record that set_state wrote.
TEST_F(GameCommands, VerifyRecordsItsJob) {
  set_state(State::Installed);
  expect_null(verify_command(app_, "ostrel"));
  ASSERT_TRUE(app_->wait_for("toast"));
  auto first = payload(app_->events()[0]);
  EXPECT_EQ(first["busyTitle"], "Verifying");
  EXPECT_EQ(first["busyLabel"], "Checking files");
  EXPECT_EQ(first["cancellable"], true);
  EXPECT_EQ(payload(app_->events_named("toast")[0])["message"], "All 0 files are intact");
}

// KeepOpen keeps the launcher from asking to exit. Each run sends "running" and then "installed",
// so two runs make four game-changed events and two lines in played.txt.
TEST_F(GameCommands, PlayingFromPrimaryActionAndLaunch) {
  set_state(State::Installed);
  engine_script("halvory", "echo played >> played.txt");
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.on_launch = OnLaunch::KeepOpen;
  }
  expect_null(primary_action_command(app_, "ostrel"));
  ASSERT_TRUE(app_->wait_for("game-changed", 2));
  EXPECT_EQ(payload(app_->events()[0])["status"], "running");
  EXPECT_EQ(payload(app_->events()[1])["status"], "installed");

  // `launch` also starts a game whose update waits; primary_action would update it.
  {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].remote = RemoteReady{release("1.1.0")};
  }
  expect_null(launch_command(app_, "ostrel"));
  ASSERT_TRUE(app_->wait_for("game-changed", 4));
  EXPECT_EQ(read_text(install_ / "played.txt"), "played\nplayed\n");

  // With the engine file gone, launch refuses before starting anything and names the missing path.
  fs::remove(install_ / "halvory");
  Answer missing = launch_command(app_, "ostrel");
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  EXPECT_EQ(missing.text, path_text(install_ / "halvory") + " is missing; verify the game");
}

// The script loops until a stop file appears. Cancel only raises the job's flag: it sends no event
// and the status stays running. Writing stop ends the run, and a normal end shows no toast.
TEST_F(GameCommands, CancelOnARunningGameOnlyRaisesTheFlag) {
  set_state(State::Installed);
  engine_script("halvory", "while [ ! -e stop ]; do sleep 0.02; done");
  expect_null(launch_command(app_, "ostrel"));
  ASSERT_TRUE(app_->wait_for("game-changed", 1));
  expect_null(cancel_command(app_, "ostrel"));
  EXPECT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(status(), "running");
  {
    auto launcher = lock_launcher(*app_);
    EXPECT_TRUE(launcher->games[0].job->cancel->load());
  }
  write_text(install_ / "stop", "");
  ASSERT_TRUE(app_->wait_for("game-changed", 2));
  EXPECT_EQ(status(), "installed");
  EXPECT_TRUE(app_->events_named("toast").empty());
}

TEST_F(GameCommands, SetDiscImageWritesRefreshesAndTells) {
  set_state(State::Installed);
  // Quotes and a backslash in the path check that it is written and read back unchanged.
  fs::path image = dir_ / "discs" / "Halvory \"US\" \\ v1.iso";
  write_text(image, "disc");
  expect_null(set_disc_image_command(app_, "ostrel", image.string()));
  ASSERT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(payload(app_->events()[0])["discImage"], image.string());
  EXPECT_EQ(read_iso_path(read_text(settings_ron_path(install_))), image.string());

  // A path that does not exist is written; the refresh then finds no image.
  app_->clear_events();
  // The missing image is still written to the file. Only the refreshed view reports no image.
  expect_null(set_disc_image_command(app_, "ostrel", "/nowhere/halvory.iso"));
  EXPECT_EQ(payload(app_->events()[0])["discImage"], nullptr);
  EXPECT_EQ(read_iso_path(read_text(settings_ron_path(install_))), "/nowhere/halvory.iso");

  // A file the launcher cannot edit refuses with the whole chain and sends nothing.
  app_->clear_events();
  // A settings file without the disc field is refused with its path. A path holding a newline is
  // refused too. Neither refusal sends an event.
  write_text(settings_ron_path(install_), "ModSettings(\n)\n");
  Answer refused = set_disc_image_command(app_, "ostrel", image.string());
  EXPECT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.text, path_text(settings_ron_path(install_)) + " is not a settings file the launcher can edit");
  Answer control = set_disc_image_command(app_, "ostrel", "/discs/a\nb.iso");
  EXPECT_EQ(control.kind, Answer::Kind::Error);
  EXPECT_TRUE(app_->events().empty());
}

// Before install, the planned folder install_ is shown. After install, the recorded folder is
// shown, even though it differs from the planned one.
TEST_F(GameCommands, OpenFolderShowsTheRecordedOrPlannedFolder) {
  expect_null(open_folder_command(app_, "ostrel"));
  set_state(State::Installed);
  {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].installed->dir = dir_ / "elsewhere";
  }
  expect_null(open_folder_command(app_, "ostrel"));
  EXPECT_EQ(app_->shown_folders, (std::vector<fs::path>{install_, dir_ / "elsewhere"}));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(GameCommands, OpenModManager) {
  set_state(State::Installed);
  Answer missing = open_mod_manager_command(app_, "ostrel");
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  EXPECT_EQ(missing.text,
            "Cannot start the mod manager: " + path_text(install_ / "halvory-mod-manager") + " is missing; verify the game");

  engine_script("halvory-mod-manager", "echo managed > managed.txt");
  expect_null(open_mod_manager_command(app_, "ostrel"));
  // The mod manager is started without a job, so nothing reports its end. Polling for its output
  // allows up to 2000 tries of 10 ms, 20 seconds in all.
  for (int i = 0; i < 2000 && read_text(install_ / "managed.txt").empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_text(install_ / "managed.txt"), "managed\n");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(status(), "installed");  // not watched: no job
}

}  // namespace
}  // namespace mv
