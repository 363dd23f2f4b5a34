/*
 * Drives the settings commands directly, without going through dispatch, and checks each answer,
 * what is kept in the launcher's settings, what is saved to the settings file and which events go
 * out. The default library is the exe/games folder under the test directory. A chosen folder that
 * names the default in another spelling counts as no choice at all, and only then is nothing
 * created on disk. A custom folder must be absolute; it is created and must pass a write test
 * before it is stored, saved and sent to every game. A refused or failed folder leaves memory,
 * disk and events as they were, while a failed save keeps the new value in memory and sends
 * nothing.
 */
#include "commands/settings_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "common/unprivileged.h"
#include "formats/settings_file.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class SettingsCommandsTest : public testing::CommandTest {
 protected:
  // The library folder used when the settings hold no library_dir.
  fs::path default_dir() { return dir_ / "exe" / "games"; }

  // Parsing keeps the key order, so tests can compare the order the command wrote.
  nlohmann::ordered_json value(const Answer& answer) {
    EXPECT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
    return nlohmann::ordered_json::parse(answer.text);
  }

  Settings stored() {
    auto launcher = lock_launcher(*app_);
    // A copy taken under the lock, so checks can read it after the lock is released.
    return launcher->settings;
  }
};

TEST_F(SettingsCommandsTest, SettingsViewKeepsFieldOrder) {
  Answer answer = settings_command(app_);
  ASSERT_EQ(answer.kind, Answer::Kind::Value);
  std::string dir = default_dir().string();
  EXPECT_EQ(answer.text, R"({"libraryDir":")" + dir + R"(","defaultLibraryDir":")" + dir +
                             R"(","customLibrary":false,"onLaunch":"minimize","version":"1.0.2","platform":"linux"})");
  // Reading the settings writes no file and sends no event.
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SettingsCommandsTest, NullGoesBackToTheDefaultSavesAndSendsEveryGame) {
  use_games(3);
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.library_dir = dir_ / "custom";
  }
  auto view = value(set_library_dir_command(app_, std::nullopt));
  EXPECT_EQ(view["customLibrary"], false);
  EXPECT_EQ(view["libraryDir"], default_dir().string());
  EXPECT_FALSE(stored().library_dir);
  // Resetting to the default neither creates nor write-tests the default folder.
  EXPECT_FALSE(fs::exists(default_dir()));  // nothing created or tested
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"libraryDir\": null,\n  \"onLaunch\": \"minimize\",\n  \"installs\": {}\n}");
  auto events = app_->events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t k = 0; k < 3; k++) {
    EXPECT_EQ(events[k].name, "game-changed");
    auto game = nlohmann::json::parse(events[k].payload);
    EXPECT_EQ(game["id"], "g" + std::to_string(k));
    // Each game's install folder follows the library, as "Game k" inside it.
    EXPECT_EQ(game["installDir"], (default_dir() / ("Game " + std::to_string(k))).string());
  }
}

TEST_F(SettingsCommandsTest, TheDefaultFolderWrittenDifferentlyCountsAsNone) {
  std::string d = default_dir().string();
  // These spellings add trailing or doubled slashes, an extra leading slash and "." parts; all of
  // them name the default folder.
  std::string spelled[] = {d, d + "/", d + "//", "/" + d, (dir_ / "exe" / "." / "games").string(),
                           (dir_ / "exe//games/./").string()};
  for (const std::string& path : spelled) {
    SCOPED_TRACE(path);
    {
      auto launcher = lock_launcher(*app_);
      launcher->settings.library_dir = dir_ / "custom";
    }
    auto view = value(set_library_dir_command(app_, path));
    EXPECT_EQ(view["customLibrary"], false);
    EXPECT_FALSE(stored().library_dir);
    // Because a matching spelling counts as no custom folder, it is not created here.
    EXPECT_FALSE(fs::exists(default_dir()));
  }
}

TEST_F(SettingsCommandsTest, SameComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true},     {"/a/b/", "/a/b", true},     {"/a//b", "/a/b", true},
      {"/a/./b", "/a/b", true},   {"/a/b/.", "/a/b", true},    {"/a/B", "/a/b", false},
      {"/a/../b", "/b", false},   {"a/b", "/a/b", false},      {"./a", "a", false},
      {"/a\\b", "/a/b", false},   {"", "", true},              {"/", "//", true},
  };
  // Every pair is checked in both orders, so the comparison must be symmetric: empty and "." parts
  // are ignored, while letter case, "..", a leading "." and a relative start all make a
  // difference.
  for (const Case& c : cases) {
    EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_components(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST_F(SettingsCommandsTest, OtherLetterCaseIsACustomFolder) {
  fs::path upper = dir_ / "EXE" / "games";
  // Letter case counts, so "EXE" is a custom folder, which is created and stored.
  auto view = value(set_library_dir_command(app_, upper.string()));
  EXPECT_EQ(view["customLibrary"], true);
  EXPECT_EQ(view["libraryDir"], upper.string());
  EXPECT_TRUE(fs::is_directory(upper));
  EXPECT_EQ(stored().library_dir, upper);
}

TEST_F(SettingsCommandsTest, RelativePathIsRefusedAndNothingIsCreated) {
  fs::path cwd = fs::current_path();
  // Moving into the test directory means a relative path, if it were acted on, would create
  // something inside it where the checks below can see it.
  fs::current_path(dir_.path());
  for (std::string path : {"games", "", "./games", "~/games", "games/sub"}) {
    SCOPED_TRACE(path);
    Answer answer = set_library_dir_command(app_, path);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    // "~" is not expanded, so "~/games" is just another relative path.
    EXPECT_EQ(answer.text, "Choose a full path");
  }
  EXPECT_FALSE(fs::exists(dir_ / "games"));
  EXPECT_FALSE(fs::exists(dir_ / "~"));
  // The working directory is restored before the remaining checks.
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(app_->events().empty());
  // The stored settings still equal a fresh Settings.
  EXPECT_EQ(stored(), Settings{});
}

TEST_F(SettingsCommandsTest, NewFolderIsCreatedTestedStoredAndSaved) {
  use_games(2);
  fs::path chosen = dir_ / "new" / "deep" / "library";
  // Missing parent folders are created along the way.
  auto view = value(set_library_dir_command(app_, chosen.string()));
  EXPECT_EQ(view["libraryDir"], chosen.string());
  EXPECT_EQ(view["defaultLibraryDir"], default_dir().string());
  EXPECT_EQ(view["customLibrary"], true);
  ASSERT_TRUE(fs::is_directory(chosen));
  // The write test's file is removed again, so the new folder is empty.
  EXPECT_TRUE(fs::is_empty(chosen));  // the write test leaves nothing behind
  EXPECT_EQ(stored().library_dir, chosen);
  auto saved = read_settings(settings_path());
  EXPECT_EQ(saved.library_dir, chosen);
  auto events = app_->events_named("game-changed");
  ASSERT_EQ(events.size(), 2u);
  // The later game gets its new install folder as "Game 1" under the chosen library.
  EXPECT_EQ(nlohmann::json::parse(events[1].payload)["installDir"], (chosen / "Game 1").string());
}

TEST_F(SettingsCommandsTest, FolderThatCannotBeCreated) {
  write_text(dir_ / "file", "x");
  fs::path chosen = dir_ / "file" / "library";
  Answer answer = set_library_dir_command(app_, chosen.string());
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  // The error names the path and then gives the system's text for the failure.
  EXPECT_EQ(answer.text, "Cannot create " + chosen.string() + ": Not a directory");
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(stored().library_dir);
}

TEST_F(SettingsCommandsTest, FolderThatFailsTheWriteTestStaysButIsNotStored) {
  fs::path parent = dir_ / "locked";
  fs::create_directories(parent / "library");
  // With read and execute only, creating a file fails for an unprivileged user, and the folder
  // already exists, so only the write test can fail.
  fs::permissions(parent / "library", fs::perms::owner_read | fs::perms::owner_exec);
  fs::path chosen = parent / "library";
  // What the command left, told by the child that ran it.
  std::string seen = testing::run_unprivileged(dir_.path(), [&] {
    Answer answer = set_library_dir_command(app_, chosen.string() + "/");
    return std::string(answer.kind == Answer::Kind::Error ? "error: " : "no error: ") + answer.text +
           (fs::is_directory(chosen) ? "; folder kept" : "; folder gone") +
           (stored().library_dir ? "; stored" : "; not stored") +
           (fs::exists(settings_path()) ? "; settings written" : "; settings not written") + "; " +
           std::to_string(app_->events().size()) + " events";
  });
  // The path is echoed with the trailing slash it was given, and the existing folder is kept.
  EXPECT_EQ(seen, "error: Cannot write to " + chosen.string() +
                      "/; folder kept; not stored; settings not written; 0 events");
}

// /proc takes no new file from anyone, root included.
TEST_F(SettingsCommandsTest, FolderThatTakesNoFileIsRefused) {
  Answer answer = set_library_dir_command(app_, "/proc");
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.text, "Cannot write to /proc");
  EXPECT_FALSE(stored().library_dir);
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SettingsCommandsTest, FailedSaveKeepsTheValueInMemoryAndSendsNothing) {
  // A file takes the config folder's place, so the save has to fail.
  write_text(app_->folders().config, "a file where the config folder should be");
  fs::path chosen = dir_ / "library";
  Answer answer = set_library_dir_command(app_, chosen.string());
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_FALSE(answer.text.empty());
  // The new value stays in memory even though the answer is an error.
  EXPECT_EQ(stored().library_dir, chosen);
  EXPECT_TRUE(app_->events().empty());

  answer = set_on_launch_command(app_, OnLaunch::Close);
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  // set_on_launch follows the same rule: the value is kept and an error is answered.
  EXPECT_EQ(stored().on_launch, OnLaunch::Close);
}

TEST_F(SettingsCommandsTest, SetOnLaunchWritesEvenAnUnchangedValue) {
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.installs["ostrel"] = "/games/Marrowvane Ostrel";
  }
  // Minimize is already the value, yet the file is written anyway.
  auto view = value(set_on_launch_command(app_, OnLaunch::Minimize));
  EXPECT_EQ(view["onLaunch"], "minimize");
  EXPECT_TRUE(fs::exists(settings_path()));
  view = value(set_on_launch_command(app_, OnLaunch::KeepOpen));
  EXPECT_EQ(view["onLaunch"], "keep-open");
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"libraryDir\": null,\n  \"onLaunch\": \"keep-open\",\n  \"installs\": {\n"
            "    \"ostrel\": \"/games/Marrowvane Ostrel\"\n  }\n}");
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SettingsCommandsTest, OpenLibraryCreatesTheFolderThenShowsIt) {
  Answer answer = open_library_command(app_);
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  EXPECT_EQ(answer.text, "null");
  // Opening the library creates the missing default folder first and then shows it.
  EXPECT_TRUE(fs::is_directory(default_dir()));
  ASSERT_EQ(app_->shown_folders.size(), 1u);
  EXPECT_EQ(app_->shown_folders[0], default_dir());
}

TEST_F(SettingsCommandsTest, OpenLibraryAnswersTheSystemTextAlone) {
  write_text(dir_ / "exe", "not a folder");
  Answer answer = open_library_command(app_);
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  // Because exe is a file, the default folder cannot be created, and the answer is the system's
  // text alone.
  EXPECT_EQ(answer.text, "Not a directory");
  EXPECT_TRUE(app_->shown_folders.empty());
}

TEST_F(SettingsCommandsTest, StartupReportsThePlayId) {
  EXPECT_EQ(startup_command(app_).text, R"({"game":null,"gamingMode":false})");
  {
    auto launcher = lock_launcher(*app_);
    launcher->play = "ostrel";
    launcher->play_pending = false;  // already started: still reported
  }
  // The play id is still reported after play_pending has been cleared.
  EXPECT_EQ(startup_command(app_).text, R"({"game":"ostrel","gamingMode":false})");
}

TEST_F(SettingsCommandsTest, SteamCommands) {
  Answer status = steam_status_command();
  EXPECT_EQ(status.kind, Answer::Kind::Value);
  EXPECT_EQ(status.text, "null");
  Answer add = add_to_steam_command();
  EXPECT_EQ(add.kind, Answer::Kind::Error);
  // In this build the Steam status answers null, and adding to Steam is refused with this text.
  EXPECT_EQ(add.text, "Adding to Steam is not available in this build");
}

}  // namespace
}  // namespace mv
