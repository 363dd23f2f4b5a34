#include "core/settings.h"

#include <gtest/gtest.h>

#include "common/fake_app.h"

namespace mv {
namespace {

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

TEST(SaveSettingsTest, WritesToTheLaunchersPath) {
  testing::TempDir tmp;
  Launcher l;
  l.settings_path = tmp / "cfg" / "settings.json";
  l.settings.installs["ostrel"] = "/lib/Marrowvane Ostrel";
  ASSERT_TRUE(save_settings(l));
  EXPECT_EQ(read_settings(l.settings_path), l.settings);
}

}  // namespace
}  // namespace mv
