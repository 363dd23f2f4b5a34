/*
 * Checks resolve_folders, which builds the launcher's folders from an environment lookup and,
 * optionally, a source for the account's home folder. env_of gives each test exactly the variables
 * it names, and no_account_home keeps the real password database out of the result. The cases show
 * that absolute XDG_CONFIG_HOME and XDG_DATA_HOME take priority, that relative values count as
 * unset, and that HOME comes before the account's home. Resolution fails only when no home is
 * known and the two XDG folders are not both set. The one-argument call asks the password database
 * through account_home.
 */
#include "support/folders.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace mv {
namespace {

// The map is captured by value, so the lookup outlives its argument. A name missing from the map
// reads as unset (nullopt), never as an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Passed where a test must not see the real account's home, so only the environment decides the
// result.
std::optional<std::filesystem::path> no_account_home() { return std::nullopt; }

TEST(FoldersTest, FollowsXdgVariablesAndUserDirs) {
  testing::TempDir tmp;
  // "$HOME" in a user-dirs entry is replaced by HOME, which gives /home/p/Telechargements. The
  // comment line is skipped.
  testing::write_text(tmp / "cfg/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  auto f = resolve_folders(env_of({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()},
                                   {"XDG_DATA_HOME", "/data"}}));
  ASSERT_TRUE(f);
  // local_data is the XDG data home plus the launcher's folder name, while roaming_data is the
  // data home itself.
  EXPECT_EQ(f->config, tmp / "cfg" / "dev.marrowvane.launcher");
  EXPECT_EQ(f->local_data, std::filesystem::path("/data/dev.marrowvane.launcher"));
  EXPECT_EQ(f->roaming_data, std::filesystem::path("/data"));
  EXPECT_EQ(f->downloads, std::filesystem::path("/home/p/Telechargements"));
  // The file has no documents entry, so documents falls back to HOME/Documents.
  EXPECT_EQ(f->documents, std::filesystem::path("/home/p/Documents"));
}

TEST(FoldersTest, IgnoresRelativeXdgValuesAndNeedsHome) {
  // "relative" is not an absolute path, so config falls back to HOME/.config.
  auto f = resolve_folders(env_of({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "relative"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config, std::filesystem::path("/home/p/.config/dev.marrowvane.launcher"));
  EXPECT_EQ(f->roaming_data, std::filesystem::path("/home/p/.local/share"));
  // With no variables and no account home nothing roots the folders, so resolution fails.
  EXPECT_FALSE(resolve_folders(env_of({}), no_account_home));
}

// One row of the table. An empty expected string compares equal to an empty path, meaning the
// folder is left unset.
struct HomeCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> account;  // what the password database gives
  bool resolves;
  std::string config, local_data, profile, downloads;
};

TEST(FoldersTest, WithoutHomeTheXdgFoldersAndTheAccountsHomeServe) {
  // Without HOME or an account, profile and downloads stay empty, and either XDG folder alone is
  // not enough. For example, "relative_home_is_no_home" ignores "home/p" and uses /home/acct.
  const std::vector<HomeCase> cases = {
      {"xdg_folders_without_home", {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, std::nullopt, true,
       "/cfg/dev.marrowvane.launcher", "/data/dev.marrowvane.launcher", "", ""},
      {"account_home_without_home", {}, "/home/acct", true, "/home/acct/.config/dev.marrowvane.launcher",
       "/home/acct/.local/share/dev.marrowvane.launcher", "/home/acct", "/home/acct/Downloads"},
      {"relative_home_is_no_home", {{"HOME", "home/p"}}, "/home/acct", true,
       "/home/acct/.config/dev.marrowvane.launcher", "/home/acct/.local/share/dev.marrowvane.launcher",
       "/home/acct", "/home/acct/Downloads"},
      {"home_comes_before_the_account", {{"HOME", "/home/p"}}, "/home/acct", true,
       "/home/p/.config/dev.marrowvane.launcher", "/home/p/.local/share/dev.marrowvane.launcher", "/home/p",
       "/home/p/Downloads"},
      {"xdg_folders_and_the_account", {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/home/acct", true,
       "/cfg/dev.marrowvane.launcher", "/data/dev.marrowvane.launcher", "/home/acct", "/home/acct/Downloads"},
      {"config_without_data", {{"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, false, "", "", "", ""},
      {"data_without_config", {{"XDG_DATA_HOME", "/data"}}, std::nullopt, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda captures the row by reference and is only called inside this iteration.
    auto f = resolve_folders(env_of(c.env), [&c] { return c.account; });
    ASSERT_EQ(f.has_value(), c.resolves);
    if (!f) {
      // Every failing row fails with this same message.
      EXPECT_EQ(f.error().text(), "the home folder is not set");
      continue;
    }
    EXPECT_EQ(f->config, std::filesystem::path(c.config));
    EXPECT_EQ(f->local_data, std::filesystem::path(c.local_data));
    EXPECT_EQ(f->profile, std::filesystem::path(c.profile));
    EXPECT_EQ(f->downloads, std::filesystem::path(c.downloads));
  }
}

TEST(FoldersTest, AUserDirBelowHomeMeansNothingWithoutAHome) {
  testing::TempDir tmp;
  testing::write_text(tmp / "cfg/user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // "$HOME/Downloads" with no HOME yields an empty downloads path rather than a path under "/".
  // The absolute documents entry is used as written.
  auto f = resolve_folders(env_of({{"XDG_CONFIG_HOME", (tmp / "cfg").string()}, {"XDG_DATA_HOME", "/data"}}),
                           no_account_home);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->downloads, std::filesystem::path());
  EXPECT_EQ(f->documents, std::filesystem::path("/srv/docs"));
}

TEST(FoldersTest, TheAccountsHomeComesFromThePasswordDatabase) {
  // The process's own account: its home, when it has one, stands in for HOME.
  auto home = account_home();
  // The result depends on the machine's account, so the test skips when that account has no home.
  if (!home) GTEST_SKIP() << "this account has no home folder in the password database";
  EXPECT_TRUE(home->is_absolute());
  // Without a second argument the password database is consulted, so profile becomes the account's
  // home.
  auto f = resolve_folders(env_of({}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->profile, *home);
  EXPECT_EQ(f->config, *home / ".config" / "dev.marrowvane.launcher");
}

}  // namespace
}  // namespace mv
