// The read-only mods commands and the mods folder, called the way the page calls them.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/dispatch.h"
#include "formats/engine_settings.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Each test starts with game 0 not installed; installed() writes a settings file whose mods folder
// is "my mods" and marks the game as installed.
class ModsFolderCommands : public testing::CommandTest {
 protected:
  fs::path install() { return dir_ / "library" / "Ostrel"; }
  void installed(bool busy) {
    write_text(settings_ron_path(install()), "(\n    mods_dir: Some(\"my mods\"),\n    mods: [],\n)\n");
    auto launcher = lock_launcher(*app_);
    launcher->games[0].installed = Installed{install(), Record{}};
    // A default Job is enough to make the game busy.
    if (busy) launcher->games[0].job = Job{};
  }
  Answer open() { return invoke(app_, "open_mods_folder", R"({"id":"ostrel"})"); }
};

TEST_F(ModsFolderCommands, NotInstalledCreatesNothing) {
  EXPECT_EQ(open().text, "null");
  EXPECT_FALSE(fs::exists(dir_ / "library"));
  // Neither the library nor the roaming data folder is created for a game that is not installed.
  EXPECT_FALSE(fs::exists(app_->folders().roaming_data / "halvory-remaster"));
  EXPECT_TRUE(app_->shown_folders.empty());
}

TEST_F(ModsFolderCommands, ABusyGameStillGetsItsFolderCreatedAndShown) {
  installed(true);
  Answer answer = open();
  EXPECT_EQ(answer.text, "null");
  // A busy game does not stop open_mods_folder, unlike the commands that change mods.
  EXPECT_TRUE(fs::is_directory(install() / "my mods"));
  ASSERT_EQ(app_->shown_folders.size(), 1u);
  EXPECT_EQ(app_->shown_folders[0], install() / "my mods");
}

TEST_F(ModsFolderCommands, AFolderThatCannotBeMadeIsTheSystemsText) {
  installed(false);
  write_text(install() / "my mods", "a file in the way");
  Answer answer = open();
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  // The error carries the system's message alone, without the path.
  EXPECT_EQ(answer.text, "Not a directory");
  EXPECT_TRUE(app_->shown_folders.empty());
}

TEST_F(ModsFolderCommands, GameModsAnswersTheViewWithSortedKeys) {
  installed(false);
  Answer answer = invoke(app_, "game_mods", R"({"id":"ostrel"})");
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  // The view must begin with "available", then "hdPack", so the keys come out in sorted order.
  EXPECT_EQ(answer.text.rfind("{\"available\":[],\"hdPack\":{\"enabled\":false", 0), 0u) << answer.text;
  // The registry starts out as "checking" with no error, and it closes the object as its last key.
  EXPECT_NE(answer.text.find("\"registry\":\"checking\",\"registryError\":null}"), std::string::npos);
}

}  // namespace
}  // namespace mv
