#include "support/folders.h"

#include <map>

#include <gtest/gtest.h>

#include "common/fake_app.h"

namespace mv {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(FoldersTest, FollowsXdgVariablesAndUserDirs) {
  testing::TempDir tmp;
  testing::write_text(tmp / "cfg/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  auto f = resolve_folders(env_of({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()},
                                   {"XDG_DATA_HOME", "/data"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config, tmp / "cfg" / "dev.marrowvane.launcher");
  EXPECT_EQ(f->local_data, std::filesystem::path("/data/dev.marrowvane.launcher"));
  EXPECT_EQ(f->roaming_data, std::filesystem::path("/data"));
  EXPECT_EQ(f->downloads, std::filesystem::path("/home/p/Telechargements"));
  EXPECT_EQ(f->documents, std::filesystem::path("/home/p/Documents"));
}

TEST(FoldersTest, IgnoresRelativeXdgValuesAndNeedsHome) {
  auto f = resolve_folders(env_of({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "relative"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config, std::filesystem::path("/home/p/.config/dev.marrowvane.launcher"));
  EXPECT_EQ(f->roaming_data, std::filesystem::path("/home/p/.local/share"));
  EXPECT_FALSE(resolve_folders(env_of({})));
}

}  // namespace
}  // namespace mv
