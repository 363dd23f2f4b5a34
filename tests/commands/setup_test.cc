/*
 * Tests launcher start-up. `setup` builds the Launcher state, picks a default library folder,
 * reads settings and installs, clears set-aside mod folders, and starts background and gamepad
 * work. The fixture runs it on a FakeApp in a temporary folder and replaces the env, executable,
 * start_background and start_gamepad hooks with lambdas over fixture fields. `env_` stands in for
 * the environment and `executable_` for the program's path, while the counters and `started_`
 * record what setup called and in which order. Some tests call `choose_default_library_dir` or
 * `build_launcher` directly to check one rule on its own.
 */
#include "commands/setup.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "formats/engine_settings.h"
#include "common/unprivileged.h"
#include "formats/install_record.h"
#include "mods/mod_removal.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;
using testing::write_text;

// Every file below `dir`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
  // A missing dir gives an empty list. recursive_directory_iterator yields folders as well as
  // files, and sorting makes the result independent of iteration order.
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class SetupTest : public ::testing::Test {
 protected:
  // `dir_` is declared before `app_`, so the temporary folder exists when FakeApp is built on its
  // path. The initializer of `executable_` also relies on `dir_` through `exe_dir()`.
  SetupTest() : app_(std::make_shared<FakeApp>(dir_.path())) {
    fs::create_directories(exe_dir());
    // A name absent from `env_` gives nullopt, while a name set to "" gives an empty string.
    // AppImageRules sets APPIMAGE to "" to cover that second case.
    system_.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    // Counts every call so tests can show that an APPIMAGE value spares the lookup. With
    // `executable_` reset it fails, as when the path cannot be found.
    system_.executable = [this]() -> Result<fs::path> {
      executable_asked_++;
      if (!executable_) return fail("cannot find the executable");
      return *executable_;
    };
    // Records the start order and whether a game was already in the launcher state at that moment.
    system_.start_background = [this](const App& app) {
      background_started_++;
      started_.push_back("background");
      // The Launcher is registered before anything starts.
      auto launcher = lock_launcher(*app);
      registered_when_started_ = !launcher->games.empty();
    };
    // Checks the same ordering rule for the gamepad start, with the assertion inside the hook.
    system_.start_gamepad = [this](const App& app) {
      started_.push_back("gamepad");
      auto launcher = lock_launcher(*app);
      EXPECT_FALSE(launcher->games.empty());
    };
  }

  fs::path exe_dir() { return dir_ / "opt" / "launcher"; }
  fs::path local_games() { return app_->folders().local_data / "games"; }

  // A failed setup is reported with its error text. The state is copied under lock_launcher and
  // the lock ends on return, so assertions run on a snapshot.
  Launcher setup_and_take() {
    auto status = setup(app_, play_, system_);
    EXPECT_TRUE(status) << (status ? "" : status.error().text());
    auto launcher = lock_launcher(*app_);
    return *launcher;
  }

  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
  SetupSystem system_;
  std::map<std::string, std::string> env_;
  // By default the program sits in `exe_dir()`, so the expected default library is
  // `exe_dir()/games`.
  std::optional<fs::path> executable_ = exe_dir() / "marrowvane-launcher";
  std::optional<std::string> play_;
  int executable_asked_ = 0;
  int background_started_ = 0;
  bool registered_when_started_ = false;
  std::vector<std::string> started_;
};

TEST_F(SetupTest, FirstStartUsesDefaultsAndWritesNothing) {
  Launcher launcher = setup_and_take();
  EXPECT_EQ(launcher.settings, Settings{});
  EXPECT_EQ(launcher.settings_path, app_->folders().config / "settings.json");
  EXPECT_EQ(launcher.default_library_dir, exe_dir() / "games");
  EXPECT_FALSE(launcher.play);
  EXPECT_FALSE(launcher.play_pending);
  EXPECT_FALSE(launcher.quit_after_game);
  EXPECT_TRUE(std::holds_alternative<RegistryChecking>(launcher.registry));
  EXPECT_TRUE(launcher.recommended.empty());
  ASSERT_EQ(launcher.games.size(), 1u);
  EXPECT_EQ(launcher.games[0].id, "ostrel");
  EXPECT_TRUE(std::holds_alternative<RemoteChecking>(launcher.games[0].remote));
  EXPECT_FALSE(launcher.games[0].installed);
  EXPECT_FALSE(launcher.games[0].job);
  EXPECT_EQ(background_started_, 1);
  EXPECT_TRUE(registered_when_started_);
  // Background work starts before the gamepad, each exactly once.
  EXPECT_EQ(started_, (std::vector<std::string>{"background", "gamepad"}));
  // No settings file, no "games" folder, no write-test leftovers, no events.
  EXPECT_FALSE(fs::exists(app_->folders().config));
  // An empty listing shows that choosing `exe_dir()/games` neither created it nor left a probe
  // file behind.
  EXPECT_TRUE(files_below(exe_dir()).empty());
  EXPECT_FALSE(fs::exists(app_->folders().local_data));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SetupTest, PlayRequestIsPending) {
  play_ = "ostrel";
  Launcher launcher = setup_and_take();
  EXPECT_EQ(launcher.play, "ostrel");
  EXPECT_TRUE(launcher.play_pending);
  EXPECT_FALSE(launcher.quit_after_game);
}

// The settings name the install folder for "ostrel" and a record sits there, so setup must read
// both and attach the record to the catalogue game.
TEST_F(SetupTest, SettingsAndInstallsAreReadAndGamesRefreshedBeforeRegistering) {
  fs::path install = dir_ / "lib" / "Marrowvane Ostrel";
  Record record;
  record.version = "0.1.1";
  record.platform = "linux";
  ASSERT_TRUE(write_record(install, record));
  write_text(app_->folders().config / "settings.json",
             R"({"onLaunch": "close", "installs": {"ostrel": ")" + install.string() + R"("}})");
  Launcher launcher = setup_and_take();
  EXPECT_EQ(launcher.settings.on_launch, OnLaunch::Close);
  ASSERT_TRUE(launcher.games[0].installed);
  EXPECT_EQ(launcher.games[0].installed->dir, install);
  EXPECT_EQ(launcher.games[0].installed->record.version, "0.1.1");
}

TEST_F(SetupTest, ModFoldersAnEarlierRunSetAsideAreDeleted) {
  fs::path install = dir_ / "lib" / "Marrowvane Ostrel";
  Record record;
  record.version = "0.1.1";
  record.platform = "linux";
  ASSERT_TRUE(write_record(install, record));
  // The mods folder of this install is `install/mods`, which holds the set-aside folders below.
  write_text(settings_ron_path(install), "(\n    mods_dir: Some(\"mods\"),\n    mods: [],\n)\n");
  write_text(app_->folders().config / "settings.json",
             R"({"installs": {"ostrel": ")" + install.string() + R"("}})");
  const fs::path mods = install / "mods";
  // Another process's leftover (a process id that is not this one's), with
  // files below it; a mod, and a mod install's own work folder, stay.
  const std::string leftover = fmt::format("{}{}-0-old", kSetAsidePrefix, ::getpid() + 1);
  write_text(mods / leftover / "mod.ron", "(id: \"old\")");
  write_text(mods / leftover / "deep" / "file.bin", "x");
  // One with this process's id: in a pid namespace the launcher has the same
  // id at every start, and nothing of this run is deleting it.
  const std::string own = fmt::format("{}{}-0-mine", kSetAsidePrefix, ::getpid());
  write_text(mods / own / "mod.ron", "(id: \"mine\")");
  write_text(mods / "kept" / "mod.ron", "(id: \"kept\")");
  // Expected to survive alongside "kept": only the two set-aside names above are expected gone.
  write_text(mods / ".remove-other" / "mod.ron", "(id: \"other\")");
  setup_and_take();
  // The deletion runs on a thread of its own: wait for it, boundedly.
  for (int i = 0; i < 4000 && (fs::exists(mods / leftover) || fs::exists(mods / own)); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(mods / leftover));
  EXPECT_FALSE(fs::exists(mods / own));
  EXPECT_TRUE(fs::exists(mods / "kept" / "mod.ron"));
  EXPECT_TRUE(fs::exists(mods / ".remove-other" / "mod.ron"));
}

TEST_F(SetupTest, InvalidSettingsGiveDefaultsAndStayUntouched) {
  // "Close" differs from the accepted "close" of the test above and makes the whole file invalid.
  // The installs entry is dropped too, and the file keeps its exact bytes.
  std::string text = R"({"onLaunch": "Close", "installs": {"ostrel": "/x"}})";
  write_text(app_->folders().config / "settings.json", text);
  Launcher launcher = setup_and_take();
  EXPECT_EQ(launcher.settings, Settings{});
  EXPECT_EQ(testing::read_text(app_->folders().config / "settings.json"), text);
}

// A writable APPIMAGE folder wins over the executable's. The library becomes its games subfolder,
// the executable is never asked, and nothing is created there.
TEST_F(SetupTest, AppImageFolderTakesTheExecutablesPlace) {
  fs::path apps = dir_ / "Applications";
  fs::create_directories(apps);
  env_["APPIMAGE"] = (apps / "Marrowvane.AppImage").string();
  Launcher launcher = setup_and_take();
  EXPECT_EQ(launcher.default_library_dir, apps / "games");
  EXPECT_EQ(executable_asked_, 0);
  EXPECT_TRUE(files_below(apps).empty());
}

TEST_F(SetupTest, AppImageRules) {
  struct Case {
    std::string appimage;
    fs::path expected;
  } cases[] = {
      // No folder in the value: the executable's folder is not tried either.
      {"", local_games()},
      {"Marrowvane.AppImage", local_games()},
      // A relative folder would move with the working directory.
      {"apps/Marrowvane.AppImage", local_games()},
      // A folder that does not exist fails the write test and is not created.
      {(dir_ / "missing" / "x.AppImage").string(), local_games()},
      {(dir_ / "x.AppImage").string(), dir_ / "games"},
  };
  // Relative folders are checked from a working directory that would take files.
  fs::create_directories(dir_ / "apps");
  // The working directory is restored after the loop. EXPECT failures do not return early, so it
  // is restored even when a case fails.
  fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appimage);
    env_["APPIMAGE"] = c.appimage;
    // Only local_data and the hooks go in, so the APPIMAGE value decides the result. In the last
    // case dir_ exists and takes files, giving dir_/games.
    EXPECT_EQ(choose_default_library_dir(app_->folders().local_data, system_), c.expected);
  }
  fs::current_path(cwd);
  // No case consulted the executable, and choosing created neither the missing folder nor the
  // fallback folder.
  EXPECT_EQ(executable_asked_, 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(local_games()));
}

TEST_F(SetupTest, ExecutableFolderThatCannotBeWrittenFallsBackToLocalData) {
  // The folder keeps only owner read and search permission. Appending " (created)" when
  // local_games exists makes the expectation also prove that the fallback folder is not created.
  fs::permissions(exe_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  std::string seen = testing::run_unprivileged(dir_.path(), [&] {
    Launcher launcher = setup_and_take();
    return launcher.default_library_dir.string() + (fs::exists(local_games()) ? " (created)" : "");
  });
  EXPECT_EQ(seen, local_games().string());
}

TEST_F(SetupTest, ExecutableFolderThatTakesNoFileFallsBackToLocalData) {
  // Three paths whose folder cannot take a file: one under /proc, one in a folder that does not
  // exist, and a bare name with no folder part, resolved from dir_.
  for (fs::path exe : {fs::path("/proc/marrowvane-launcher"), dir_ / "gone" / "marrowvane-launcher",
                       fs::path("marrowvane-launcher")}) {
    SCOPED_TRACE(exe.string());
    executable_ = exe;
    fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());
    EXPECT_EQ(choose_default_library_dir(app_->folders().local_data, system_), local_games());
    fs::current_path(cwd);
  }
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(SetupTest, UnknownExecutableFallsBackToLocalData) {
  executable_.reset();
  Launcher launcher = setup_and_take();
  // A failed lookup is tried once, and the library falls back to local_data/games.
  EXPECT_EQ(executable_asked_, 1);
  EXPECT_EQ(launcher.default_library_dir, local_games());
}

// An empty local_data fails build_launcher before the executable is looked up. An empty config
// fails it too.
TEST_F(SetupTest, UnknownFoldersFailBeforeAnythingElse) {
  Folders folders = app_->folders();
  folders.local_data.clear();
  auto launcher = build_launcher(folders, std::nullopt, system_);
  ASSERT_FALSE(launcher);
  EXPECT_EQ(executable_asked_, 0);
  folders = app_->folders();
  folders.config.clear();
  EXPECT_FALSE(build_launcher(folders, std::nullopt, system_));
}

}  // namespace
}  // namespace mv
