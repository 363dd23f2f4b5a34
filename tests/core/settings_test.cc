#include "core/settings.h"

#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "common/temp_dir.h"
#include "formats/settings_file.h"

namespace mv {
namespace {
namespace fs = std::filesystem;

TEST(SettingsViewTest, FieldOrderAndDefaultLibrary) {
  Launcher l;
  l.default_library_dir = "/exe/games";
  EXPECT_EQ(settings_view(l),
            R"({"libraryDir":"/exe/games","defaultLibraryDir":"/exe/games","customLibrary":false,)"
            R"("onLaunch":"minimize","version":"1.0.2","platform":"linux"})");
  l.settings.library_dir = "/mine";
  l.settings.on_launch = OnLaunch::KeepOpen;
  EXPECT_EQ(settings_view(l),
            R"({"libraryDir":"/mine","defaultLibraryDir":"/exe/games","customLibrary":true,)"
            R"("onLaunch":"keep-open","version":"1.0.2","platform":"linux"})");
}

TEST(UpdateSettingsTest, TheLauncherHoldsWhatWasWritten) {
  testing::TempDir tmp;
  Launcher l;
  l.settings_path = tmp / "cfg" / "settings.json";
  l.settings.installs["ostrel"] = "/lib/Marrowvane Ostrel";
  // Another launcher installed a second game since this one started.
  Settings theirs = l.settings;
  theirs.installs["varrow"] = "/other/Varrow";
  ASSERT_TRUE(save_settings_file(l.settings_path, theirs));

  ASSERT_TRUE(update_settings(l, [](Settings& s) { s.on_launch = OnLaunch::KeepOpen; }));
  Settings expected = theirs;
  expected.on_launch = OnLaunch::KeepOpen;
  EXPECT_EQ(l.settings, expected);
  EXPECT_EQ(read_settings(l.settings_path), expected);
}

// A file with a byte-order mark in front gave this launcher the defaults at
// its start; choosing "keep the launcher open" then saves over it, and the
// library folder and the installed game it held are kept aside.
TEST(UpdateSettingsTest, AnUnreadableFileIsKeptBeforeItIsSavedOver) {
  testing::TempDir tmp;
  const std::string players =
      "\xEF\xBB\xBF{\"libraryDir\": \"/mine\", \"onLaunch\": \"close\", \"installs\": {\"ostrel\": \"/mine/O\"}}";
  testing::write_text(tmp / "cfg" / "settings.json", players);
  Launcher l;
  l.settings_path = tmp / "cfg" / "settings.json";
  l.settings = read_settings(l.settings_path);

  ASSERT_TRUE(update_settings(l, [](Settings& s) { s.on_launch = OnLaunch::KeepOpen; }));
  EXPECT_EQ(l.settings.on_launch, OnLaunch::KeepOpen);
  EXPECT_EQ(read_settings(l.settings_path), l.settings);
  EXPECT_EQ(testing::read_text(tmp / "cfg" / "settings.json.unreadable"), players);
}

TEST(UpdateSettingsTest, AFailedSaveStillChangesTheLauncher) {
  testing::TempDir tmp;
  testing::write_text(tmp / "cfg", "a file where the folder should be");
  Launcher l;
  l.settings_path = tmp / "cfg" / "settings.json";
  auto saved = update_settings(l, [](Settings& s) { s.installs["ostrel"] = "/lib/Marrowvane Ostrel"; });
  EXPECT_FALSE(saved);
  EXPECT_EQ(l.settings.installs.at("ostrel"), fs::path("/lib/Marrowvane Ostrel"));
}

}  // namespace
}  // namespace mv
