/*
 * Tests mods_dir, installed_mods, readable_manifests, find_manifest and the mods lock checks
 * against temporary folders. mods_dir turns the mods_dir field of the engine settings into a path:
 * None falls back to halvory-remaster/mods under the roaming data folder or, lacking one, the
 * temporary folder; a leading ~/ expands against the profile; other relative paths join the
 * install folder. installed_mods lists folders and folder links in byte order, leaving out loose
 * files, broken links, the .install- and .remove- folders and a name with byte 0xff, and gives
 * each entry its manifest or the reason it could not be read.
 */
#include "mods/mods_folder.h"

#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/catalogue.h"
#include "formats/engine_settings.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Writes a manifest whose name equals its id; extra is spliced in before the closing parenthesis
// to add fields.
void write_mod(const fs::path& folder, std::string_view id, std::string_view extra = "") {
  write_text(folder / "mod.ron", fmt::format("(id: \"{}\", name: \"{}\", version: \"1.0.0\"{})", id, id, extra));
}

class ModsDir : public ::testing::Test {
 protected:
  // Only these three folders are set; the rest of Folders stays default-constructed.
  ModsDir() {
    folders_.profile = dir_ / "home";
    folders_.roaming_data = dir_ / "data";
    folders_.temp = dir_ / "tmp";
  }
  fs::path install() { return dir_ / "games" / "Ostrel"; }
  void settings(std::string_view text) { write_text(settings_ron_path(install()), text); }

  TempDir dir_;
  Folders folders_;
};

TEST_F(ModsDir, FromTheSetting) {
  struct Case {
    std::string setting;  // the mods_dir value as written
    fs::path expected;
  };
  // Only "~/" expands; a bare ~, ~m or ~\m stays a relative name under the install folder, ".." is
  // joined as written, and absolute paths are kept.
  const Case cases[] = {
      {"None", dir_ / "data" / "halvory-remaster" / "mods"},
      {"Some(\"~/m\")", dir_ / "home" / "m"},
      {"Some(\"~/games/my mods\")", dir_ / "home" / "games" / "my mods"},
      {"Some(\"~\")", install() / "~"},
      {"Some(\"~m\")", install() / "~m"},
      {"Some(\"~\\\\m\")", install() / "~\\m"},
      {"Some(\"mods\")", install() / "mods"},
      {"Some(\"../shared/mods\")", install() / "../shared/mods"},
      {"Some(\"/srv/mods\")", fs::path("/srv/mods")},
  };
  for (const Case& c : cases) {
    // The settings file is rewritten for each case, so each case reads only its own mods_dir.
    settings("(\n    iso_path: None,\n    mods_dir: " + c.setting + ",\n)\n");
    auto dir = mods_dir(install(), folders_);
    ASSERT_TRUE(dir) << c.setting << ": " << dir.error().text();
    EXPECT_EQ(*dir, c.expected) << c.setting;
  }
}

TEST_F(ModsDir, WithoutASettingOrAKnownFolder) {
  // No settings file and no sample: the default below the roaming folder.
  auto plain = mods_dir(install(), folders_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, dir_ / "data" / "halvory-remaster" / "mods");

  // The roaming folder comes from XDG_DATA_HOME.
  auto resolved = resolve_folders([](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/p";
    if (name == "XDG_DATA_HOME") return "/xdg/data";
    return std::nullopt;
  });
  ASSERT_TRUE(resolved);
  auto xdg = mods_dir(install(), *resolved);
  ASSERT_TRUE(xdg);
  EXPECT_EQ(*xdg, fs::path("/xdg/data/halvory-remaster/mods"));

  // No roaming folder: the temporary folder. No profile: `~/` is relative.
  folders_.roaming_data.clear();
  folders_.profile.clear();
  EXPECT_EQ(*mods_dir(install(), folders_), dir_ / "tmp" / "halvory-remaster" / "mods");
  settings("(mods_dir: Some(\"~/m\"))");
  EXPECT_EQ(*mods_dir(install(), folders_), install() / "~/m");
}

TEST_F(ModsDir, TheSampleStandsInForAMissingSettingsFile) {
  // With no settings.ron, the example settings file is read instead.
  write_text(settings_example_path(install()), "(mods_dir: Some(\"sample-mods\"))");
  EXPECT_EQ(*mods_dir(install(), folders_), install() / "sample-mods");
}

TEST_F(ModsDir, AnUnreadableSettingsFileIsTheError) {
  // A field given twice is a parse error, reported with the settings path and the parser's line
  // and column.
  settings("ModSettings(mods_dir: Some(\"a\"), mods_dir: None)");
  auto dir = mods_dir(install(), folders_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "cannot read " + settings_ron_path(install()).string() +
                                    ": duplicate field `mods_dir` at line 1 column 34");
}

TEST(InstalledMods, ListsModFoldersInByteOrder) {
  TempDir dir;
  fs::path mods = dir / "mods";
  write_mod(mods / "b", "b");
  write_mod(mods / "a", "a", ", dependencies: [(id: \"b\")]");
  write_mod(mods / "B", "b-upper");
  fs::create_directories(mods / "no-manifest");
  write_mod(dir / "elsewhere", "linked");
  fs::create_directory_symlink(dir / "elsewhere", mods / "link");
  fs::create_symlink(dir / "missing", mods / "broken");
  write_mod(mods / ".install-c", "c");
  write_mod(mods / ".remove-c", "c");
  write_text(mods / "loose-file", "x");
  write_mod(mods / "bad\xff", "bad");
  // A readable manifest whose id "Junk" is rejected; the folder is still listed, carrying the
  // error.
  write_text(mods / "junk" / "mod.ron", "(id: \"Junk\", name: \"j\", version: \"1\")");

  auto listed = installed_mods(mods);
  std::vector<std::string> names;
  for (const auto& m : listed) names.push_back(m.name);
  // Byte order puts "B" before "a"; a link to a folder counts, and a folder without mod.ron is
  // still listed.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "junk", "link", "no-manifest"}));

  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0].manifest->id, "b-upper");  // the folder name and the id are separate
  EXPECT_EQ(listed[1].manifest->dependencies, (std::vector<Dependency>{{"b"}}));
  EXPECT_EQ(listed[3].manifest.error(), R"(invalid mod id "Junk")");
  EXPECT_EQ(listed[4].manifest->id, "linked");
  EXPECT_EQ(listed[5].manifest.error(),
            "cannot read " + (mods / "no-manifest" / "mod.ron").string() + ": No such file or directory");

  // Keeps only the four manifests that were read successfully, in listing order.
  auto manifests = readable_manifests(listed);
  ASSERT_EQ(manifests.size(), 4u);
  EXPECT_EQ(manifests[0].id, "b-upper");
}

// A missing path or a regular file gives an empty list, not an error.
TEST(InstalledMods, AFolderThatCannotBeListedHasNoMods) {
  TempDir dir;
  EXPECT_TRUE(installed_mods(dir / "missing").empty());
  write_text(dir / "file", "x");
  EXPECT_TRUE(installed_mods(dir / "file").empty());
}

TEST(FindManifest, TheFirstWithTheIdWins) {
  auto named = [](std::string id, std::string name) {
    Manifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
  };
  // Duplicate ids resolve to the first in vector order; lookup is case-sensitive and an empty id
  // matches nothing.
  std::vector<Manifest> manifests = {named("a", "first"), named("b", "b"), named("a", "second")};
  ASSERT_NE(find_manifest(manifests, "a"), nullptr);
  EXPECT_EQ(find_manifest(manifests, "a")->name, "first");
  EXPECT_EQ(find_manifest(manifests, "b"), &manifests[1]);
  EXPECT_EQ(find_manifest(manifests, "A"), nullptr);
  EXPECT_EQ(find_manifest(manifests, ""), nullptr);
}

// A minimal job of the given kind with a fresh cancel flag; the lock cases below vary only the
// kind.
Job job_of(JobKind kind) { return Job{"label", "", std::nullopt, std::make_shared<std::atomic<bool>>(false), false, kind}; }

TEST(ModsLock, ReasonsInOrder) {
  struct Case {
    std::string name;
    bool installed;
    std::optional<JobKind> job;
    std::optional<std::string> reason;
  };
  const std::string not_installed = "Install the game to add mods to it";
  const std::string running = "Close the game to change its mods";
  const std::string busy = "Wait until the launcher is done with the game";
  // Reasons in order: not installed wins even over a running first install, Playing gives the
  // close-the-game text, and every other job kind gives the busy text.
  const Case cases[] = {
      {"not installed", false, std::nullopt, not_installed},
      {"first install running", false, JobKind::Installing, not_installed},
      {"installed", true, std::nullopt, std::nullopt},
      {"updating", true, JobKind::Updating, busy},
      {"verifying", true, JobKind::Verifying, busy},
      {"uninstalling", true, JobKind::Uninstalling, busy},
      {"installing mods", true, JobKind::InstallingMods, busy},
      {"importing textures", true, JobKind::ImportingTextures, busy},
      {"playing", true, JobKind::Playing, running},
  };
  for (const Case& c : cases) {
    std::vector<Game> games = builtin_catalogue();
    Game& game = games.at(0);
    if (c.installed) game.installed = Installed{"/games/Ostrel", Record{}};
    if (c.job) game.job = job_of(*c.job);
    EXPECT_EQ(mods_lock_reason(games, 0), c.reason) << c.name;
    // unlocked_install_dir fails with exactly the lock reason's text, and otherwise returns the
    // installed path.
    auto install_dir = unlocked_install_dir(games, 0);
    if (c.reason) {
      ASSERT_FALSE(install_dir) << c.name;
      EXPECT_EQ(install_dir.error().text(), *c.reason);
    } else {
      ASSERT_TRUE(install_dir) << c.name;
      EXPECT_EQ(*install_dir, fs::path("/games/Ostrel"));
    }
  }
}

// A listing reads no manifest over 1 MiB: that mod carries the refusal.
TEST(InstalledMods, AManifestOverAMebibyteIsListedWithItsRefusal) {
  TempDir dir;
  fs::path mods = dir / "mods";
  write_mod(mods / "a", "a");
  // Padding inside authors pushes the manifest just over 1 MiB; the folder is still listed,
  // carrying the size refusal instead of a manifest.
  write_text(mods / "huge" / "mod.ron",
             "(id: \"huge\", name: \"H\", version: \"1\", authors: [" + std::string(1 << 20, ' ') + "])");
  auto listed = installed_mods(mods);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].manifest->id, "a");
  EXPECT_EQ(listed[1].name, "huge");
  ASSERT_FALSE(listed[1].manifest);
  EXPECT_EQ(listed[1].manifest.error(), "cannot read " + (mods / "huge" / "mod.ron").string() + ": it is larger than 1 MiB");
}

}  // namespace
}  // namespace mv
