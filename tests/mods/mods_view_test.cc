/*
 * Tests the JSON views behind the mods page. mod_update decides whether a repository version is
 * offered over the installed one. game_mods_view builds a game's installed, available and
 * recommended mods and its HD texture pack state. pcsx2_texture_folders lists PCSX2's texture
 * folders, and repository_view lists every repository mod with its game. ModsFixture supplies the
 * app, the game, its install folder and helpers for mod folders, settings and the repository.
 * Tests change the launcher state under lock_launcher between views to reach each case.
 */
#include "mods/mods_view.h"

#include <gtest/gtest.h>

#include "mods/mods_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_text;

// When both versions parse as semantic versions, an update is offered only if the offered one
// sorts higher. Otherwise any difference in text is offered, and an unreadable installed manifest
// is always offered.
TEST(ModUpdate, Rule) {
  struct Case {
    std::optional<std::string> installed;
    std::string offered;
    std::optional<std::string> update;
  };
  const std::vector<Case> cases = {
      {"1.2.0", "1.10.0", "1.10.0"},          // numeric, not text order
      {"2.0.0", "1.9.0", std::nullopt},       // never offered a downgrade
      {"1.0", "1.0", std::nullopt},           // not semantic: equal texts
      {"1.0", "1.1", "1.1"},                  // not semantic: texts differ
      {"1.0", "0.9", "0.9"},                  // not semantic: any difference
      {"1.0.0-beta", "1.0.0", "1.0.0"},       // a release above its pre-release
      {"1.0.0", "1.0.0-beta", std::nullopt},
      {"1.0.0+1", "1.0.0+2", "1.0.0+2"},      // build metadata breaks the tie
      {"1.0.0+2", "1.0.0+1", std::nullopt},
      {"1.0.0", "1.0.0+1", "1.0.0+1"},        // no build part sorts first
      {"1.0.0", "1.0.0", std::nullopt},
      {"1.0.0", "v1.0.1", "v1.0.1"},          // one side not semantic: texts differ
      {std::nullopt, "1.0.0", "1.0.0"},       // unreadable manifest: always offered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mod_update(c.installed, c.offered), c.update) << c.installed.value_or("(none)") << " -> " << c.offered;
  }
}

class ModsView : public testing::ModsFixture {
 protected:
  // On failure this returns an empty json, so the later checks fail with their own messages
  // instead of dereferencing an error.
  json view() {
    auto v = game_mods_view(*app, game);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().text());
    return v ? *v : json();
  }
};

// alpha and gamma are enabled, beta is not, and broken's manifest does not parse.
TEST_F(ModsView, InstalledAvailableAndRecommended) {
  mod_folder("alpha", "1.2.0", "Alpha");
  mod_folder("beta", "2.0.0");
  write_text(mods() / "broken" / "mod.ron", "(id: ");
  mod_folder("gamma", "1.0.0");
  settings_ron("\"alpha\", \"gamma\"");
  repository({registry_mod("alpha", "1.10.0"), registry_mod("beta", "1.9.0"), registry_mod("broken", "0.1.0"),
              registry_mod("new", "1.0.0")},
             {Recommended{key, "alpha", "good"}, Recommended{"other", "beta", std::nullopt},
              Recommended{key, "missing", std::nullopt}, Recommended{key, "beta", std::nullopt},
              Recommended{key, "alpha", std::nullopt}});
  json v = view();

  std::string text = v.dump();
  // nlohmann::json's default object keeps its keys sorted, so the dump starts with available and
  // ends with registryError.
  EXPECT_EQ(text.rfind("{\"available\":", 0), 0u);
  EXPECT_NE(text.find("\"registryError\":null}"), std::string::npos);
  EXPECT_EQ(v["modsDir"], (install() / "mods").string());
  EXPECT_EQ(v["locked"], nullptr);
  EXPECT_EQ(v["registry"], "ready");

  const json& installed = v["installed"];
  ASSERT_EQ(installed.size(), 4u);
  EXPECT_EQ(installed[0], (json{{"authors", {"Ann"}}, {"description", nullptr}, {"enabled", true}, {"error", nullptr},
                                {"id", "alpha"}, {"name", "Alpha"}, {"update", "1.10.0"}, {"version", "1.2.0"}}));
  EXPECT_EQ(installed[1]["update"], nullptr);  // 1.9.0 is below 2.0.0
  EXPECT_EQ(installed[1]["enabled"], false);
  EXPECT_EQ(installed[2]["id"], "broken");
  // An unreadable manifest falls back to its folder name for name, with no version, no authors and
  // its parse error.
  EXPECT_EQ(installed[2]["name"], "broken");
  EXPECT_EQ(installed[2]["version"], nullptr);
  EXPECT_EQ(installed[2]["authors"], json::array());
  EXPECT_TRUE(installed[2]["error"].is_string());
  // Offered because an unreadable installed manifest always counts as needing the update.
  EXPECT_EQ(installed[2]["update"], "0.1.0");
  EXPECT_EQ(installed[3]["update"], nullptr);  // not in the repository

  const json& available = v["available"];
  ASSERT_EQ(available.size(), 4u);
  EXPECT_EQ(available[0]["installedVersion"], "1.2.0");
  EXPECT_EQ(available[0]["sizeText"], "0 MB");
  EXPECT_EQ(available[2]["installedVersion"], nullptr);  // unreadable manifest
  EXPECT_EQ(available[3]["installedVersion"], nullptr);
  // The 12 keys serialize_registry_mod writes, plus installedVersion and sizeText.
  EXPECT_EQ(available[0].size(), 14u);

  const json& recommended = v["recommended"];
  // Recommendations for another game's key or an id not in the repository are dropped, the
  // duplicate alpha is kept, and the list keeps its given order.
  ASSERT_EQ(recommended.size(), 3u);  // other game and missing id left out; alpha twice
  EXPECT_EQ(recommended[0]["id"], "alpha");
  EXPECT_EQ(recommended[0]["reason"], "good");
  EXPECT_EQ(recommended[0]["enabled"], true);
  EXPECT_EQ(recommended[1]["id"], "beta");
  EXPECT_EQ(recommended[1]["enabled"], false);
  EXPECT_EQ(recommended[1]["reason"], nullptr);
  EXPECT_EQ(recommended[2]["id"], "alpha");
  EXPECT_EQ(recommended[0].size(), 16u);
}

// With the game not installed there is nothing installed and no mods folder or pack. The
// repository is still listed, locked with a message, and no mods folder is created.
TEST_F(ModsView, AGameNotInstalled) {
  repository({registry_mod("alpha", "1.0.0")});
  set_installed(false);
  json v = view();
  EXPECT_EQ(v["installed"], json::array());
  EXPECT_EQ(v["modsDir"], nullptr);
  EXPECT_EQ(v["hdPack"], nullptr);
  EXPECT_EQ(v["locked"], "Install the game to add mods to it");
  ASSERT_EQ(v["available"].size(), 1u);
  EXPECT_EQ(v["available"][0]["installedVersion"], nullptr);
  EXPECT_FALSE(fs::exists(mods()));
}

// A failed registry empties available and clears every update. An unknown game id is an error
// naming it.
TEST_F(ModsView, RegistryNotReadyAndUnknownGame) {
  mod_folder("alpha", "1.0.0");
  {
    auto launcher = lock_launcher(*app);
    launcher->registry = RegistryFailed{"cannot read x"};
  }
  json v = view();
  EXPECT_EQ(v["registry"], "failed");
  EXPECT_EQ(v["registryError"], "cannot read x");
  EXPECT_EQ(v["available"], json::array());
  EXPECT_EQ(v["installed"][0]["update"], nullptr);
  auto none = game_mods_view(*app, "nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no game called nope");
}

// imported follows whether the textures link reaches a folder, while linkedTo reports the link's
// target even when it dangles.
TEST_F(ModsView, TexturePack) {
  fs::create_directories(mods() / "hd-textures");
  write_text(mods() / "hd-textures" / "mod.ron", "(id: \"hd-textures\", name: \"HD\", version: \"1\")");
  settings_ron("\"hd-textures\"");
  json pack = view()["hdPack"];
  EXPECT_EQ(pack, (json{{"enabled", true}, {"imported", false}, {"installed", true}, {"linkedTo", nullptr},
                        {"pcsx2", json::array()}, {"url", std::string(hd_pack_url())}}));

  // The player's own link to the textures elsewhere.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", mods() / "hd-textures" / "textures");
  pack = view()["hdPack"];
  EXPECT_EQ(pack["imported"], true);
  EXPECT_EQ(pack["linkedTo"], (dir / "elsewhere").string());

  // Its target deleted: a dangling link is not an import, but is still reported.
  fs::remove(dir / "elsewhere");
  pack = view()["hdPack"];
  EXPECT_EQ(pack["imported"], false);
  EXPECT_EQ(pack["linkedTo"], (dir / "elsewhere").string());
}

// Candidates come in the order Flatpak, documents, configuration, roaming. The configuration
// candidate resolves to the Flatpak folder, so it is left out as a repeat.
TEST_F(ModsView, Pcsx2FoldersInOrderAndEachFolderOnce) {
  const Folders& f = app->folders();
  const std::string tail = "textures/QXUS-40518/replacements";
  fs::path flatpak = f.profile / ".var/app/net.pcsx2.PCSX2/config/PCSX2" / tail;
  fs::path documents = f.profile / "Documents/PCSX2" / tail;  // also the documents folder's candidate
  fs::path config = f.config.parent_path() / "PCSX2";
  fs::path roaming = f.roaming_data / "PCSX2" / tail;
  fs::create_directories(flatpak);
  fs::create_directories(documents);
  fs::create_directories(roaming);
  // The configuration folder's PCSX2 is a link to the Flatpak's: the same folder.
  fs::create_directories(config.parent_path());
  fs::create_directory_symlink(f.profile / ".var/app/net.pcsx2.PCSX2/config/PCSX2", config);
  EXPECT_EQ(pcsx2_texture_folders(f), (std::vector<fs::path>{flatpak, documents, roaming}));

  json pack = view()["hdPack"];
  EXPECT_EQ(pack["pcsx2"], (json{flatpak.string(), documents.string(), roaming.string()}));

  // Only the link's candidate left: it is listed as joined, not resolved.
  fs::remove_all(f.profile / ".var");
  fs::create_directories(dir / "real" / tail);
  fs::remove(config);
  fs::create_directory_symlink(dir / "real", config);
  // With the Flatpak folder gone, the configuration candidate is the only way to reach dir/real
  // and is listed under its own path.
  EXPECT_EQ(pcsx2_texture_folders(f), (std::vector<fs::path>{documents, config / tail, roaming}));
}

class RepositoryView : public testing::ModsFixture {};

// Both checking and failed list no mods, and only failed carries the error text.
TEST_F(RepositoryView, States) {
  {
    auto launcher = lock_launcher(*app);
    launcher->registry = RegistryChecking{};
  }
  EXPECT_EQ(repository_view(*app), (json{{"mods", json::array()}, {"registry", "checking"}, {"registryError", nullptr}}));
  {
    auto launcher = lock_launcher(*app);
    launcher->registry = RegistryFailed{"cannot read https://x: timeout"};
  }
  EXPECT_EQ(repository_view(*app), (json{{"mods", json::array()},
                                         {"registry", "failed"},
                                         {"registryError", "cannot read https://x: timeout"}}));
}

// foreign names a game key no launcher game has, so it gets no game id or title and is locked.
// broken's unreadable manifest gives no installedVersion.
TEST_F(RepositoryView, ModsWithTheirGames) {
  mod_folder("alpha", "1.2.0");
  write_text(mods() / "broken" / "mod.ron", "(");
  RegistryMod foreign = registry_mod("foreign", "1.0.0");
  foreign.game = "a-game-we-lack";
  repository({registry_mod("alpha", "1.3.0"), registry_mod("broken", "1.0.0"), foreign, registry_mod("new", "1")});
  json v = repository_view(*app);
  ASSERT_EQ(v["mods"].size(), 4u);
  const json& alpha = v["mods"][0];
  EXPECT_EQ(alpha.size(), 17u);
  EXPECT_EQ(alpha["gameId"], game);
  EXPECT_EQ(alpha["installedVersion"], "1.2.0");
  EXPECT_EQ(alpha["locked"], nullptr);
  EXPECT_EQ(alpha["version"], "1.3.0");
  EXPECT_EQ(v["mods"][1]["installedVersion"], nullptr);  // broken manifest
  EXPECT_EQ(v["mods"][2]["gameId"], nullptr);
  EXPECT_EQ(v["mods"][2]["gameTitle"], nullptr);
  EXPECT_EQ(v["mods"][2]["installedVersion"], nullptr);
  EXPECT_EQ(v["mods"][2]["locked"], "This launcher does not have its game");
  EXPECT_EQ(v["mods"][3]["installedVersion"], nullptr);

  {
    auto launcher = lock_launcher(*app);
    EXPECT_EQ(alpha["gameTitle"], launcher->games[0].title);
    // A running InstallingMods job on the game locks its repository mods until the job is reset.
    launcher->games[0].job = Job{};
    launcher->games[0].job->kind = JobKind::InstallingMods;
  }
  EXPECT_EQ(repository_view(*app)["mods"][0]["locked"], "Wait until the launcher is done with the game");
  {
    auto launcher = lock_launcher(*app);
    launcher->games[0].job.reset();
  }
  // Once the game is not installed, the installed version is no longer reported and the mod is
  // locked with the install message.
  set_installed(false);
  v = repository_view(*app);
  EXPECT_EQ(v["mods"][0]["installedVersion"], nullptr);
  EXPECT_EQ(v["mods"][0]["locked"], "Install the game to add mods to it");
}

}  // namespace
}  // namespace mv
