/*
 * Tests install_mod_dir, which finds the folder holding mod.ron in a staging tree, moves or copies
 * it into the mods folder under the manifest's id and switches the mod on in the settings file,
 * and find_mod_folder, which picks that folder. Each test gets a fresh install folder from the
 * fixture, whose constructor writes a settings file naming "mods" as the mods folder; the test
 * then fills staging and calls run(). Results are checked through tree(), which lists a folder as
 * sorted relative paths, and enabled(), which reads the switched-on ids back. Tests that run
 * several cases in one body clear staging between them, because every case reuses the same path.
 */
#include "mods/install_mod_dir.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "formats/engine_settings.h"
#include "mods/mods_list.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using List = std::vector<std::string>;

// Builds the smallest manifest text the tests accept, with the name derived from the id:
// manifest("a") gives (id: "a", name: "Mod a", version: "1.0.0"). Tests that need an upgrade pass
// another version.
std::string manifest(std::string_view id, std::string_view version = "1.0.0") {
  return fmt::format("(id: \"{}\", name: \"Mod {}\", version: \"{}\")", id, id, version);
}

// Every path below `dir`, relative, sorted; links shown as "name -> target".
List tree(const fs::path& dir) {
  List out;
  // symlink_status makes a dangling link count as present. A missing folder gives an empty list
  // instead of an iterator error, so tests can assert that nothing was made.
  if (!fs::exists(fs::symlink_status(dir))) return out;
  // The iterator does not follow directory links by default. A linked folder therefore shows as
  // one entry with its target, and its contents stay unlisted.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class InstallModDir : public ::testing::Test {
 protected:
  // Every folder the installer may touch lies inside dir_, so each test starts empty. The settings
  // file names mods_dir "mods", which ties mods() to install()/mods, and it starts with no mods
  // listed.
  InstallModDir() {
    folders_.profile = dir_ / "home";
    folders_.roaming_data = dir_ / "data";
    folders_.temp = dir_ / "tmp";
    write_text(settings_ron_path(install()), "(\n    mods_dir: Some(\"mods\"),\n    mods: [],\n)\n");
  }
  fs::path install() { return dir_ / "Ostrel"; }
  fs::path mods() { return install() / "mods"; }
  fs::path staging() { return dir_ / "staging"; }
  // Reads back the ids the settings file lists as switched on; the read is expected to succeed.
  List enabled() { return *read_enabled_mods(install()); }
  // expected is the id the caller says the archive holds; nullopt accepts whatever id the manifest
  // names.
  Result<Manifest> run(const std::optional<std::string>& expected = std::nullopt) {
    return install_mod_dir(install(), folders_, staging(), expected);
  }

  TempDir dir_;
  Folders folders_;
};

TEST_F(InstallModDir, SearchTable) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path below staging, content
    std::string found;                                       // below staging; "" is the root
  };
  // Each case expects the shallowest folder with a mod.ron file to be picked. The root beats sub/,
  // depth 1 in a beats depth 2 in b/c, and a tie at one depth goes to the name first in order (m
  // before z). A folder called mod.ron is not a manifest.
  const Case cases[] = {
      {"the root", {{"mod.ron", manifest("a")}, {"readme.txt", "r"}, {"sub/mod.ron", manifest("b")}}, ""},
      {"one top folder", {{"pack/mod.ron", manifest("a")}, {"pack/data/x.bin", "x"}}, "pack"},
      {"nearest wins", {{"b/c/mod.ron", manifest("c")}, {"a/mod.ron", manifest("a")}}, "a"},
      {"same depth: name order", {{"z/mod.ron", manifest("z")}, {"m/mod.ron", manifest("m")}}, "m"},
      {"a folder named mod.ron is no manifest", {{"mod.ron/x", "x"}, {"y/mod.ron", manifest("y")}}, "y"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case wrote, since all cases share one staging path.
    fs::remove_all(staging());
    for (const auto& [path, text] : c.files) write_text(staging() / path, text);
    auto found = find_mod_folder(staging());
    ASSERT_TRUE(found) << c.name << ": " << found.error().text();
    // An empty found means staging itself is the mod folder.
    EXPECT_EQ(*found, c.found.empty() ? staging() : staging() / c.found) << c.name;
  }
}

TEST_F(InstallModDir, TheWholeRootIsTheModWhenItHoldsTheManifest) {
  write_text(staging() / "mod.ron", manifest("a"));
  write_text(staging() / "readme.txt", "hello");
  write_text(staging() / "data" / "x.bin", "x");
  // With mod.ron at the root, everything in staging becomes mods/a, readme and data folder
  // included. The folder is named by the manifest id, and a is switched on.
  auto m = run();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->id, "a");
  EXPECT_EQ(tree(mods()), (List{"a", "a/data", "a/data/x.bin", "a/mod.ron", "a/readme.txt"}));
  EXPECT_EQ(enabled(), (List{"a"}));
}

TEST_F(InstallModDir, OneTopFolderIsTheMod) {
  write_text(staging() / "pack" / "mod.ron", manifest("a"));
  write_text(staging() / "pack" / "x.txt", "x");
  // notes.txt sits beside the mod folder, not inside it, so it is not part of the mod.
  write_text(staging() / "notes.txt", "n");
  ASSERT_TRUE(run());
  EXPECT_EQ(tree(mods()), (List{"a", "a/mod.ron", "a/x.txt"}));
  EXPECT_EQ(tree(staging()), (List{"notes.txt"}));  // what was not moved stays
}

TEST_F(InstallModDir, NoManifestAnywhereTouchesNothing) {
  // In each setup, no regular mod.ron can be reached without following a link or entering a folder
  // named mod.ron, and in one there is no staging folder at all. Every setup must fail with the
  // same text.
  const std::vector<std::pair<std::string, std::function<void()>>> stagings = {
      {"empty", [&] { fs::create_directories(staging()); }},
      {"files only", [&] { write_text(staging() / "a" / "b" / "readme.txt", "x"); }},
      {"a folder named mod.ron", [&] { fs::create_directories(staging() / "x" / "mod.ron"); }},
      {"a link to a folder holding one",
       [&] {
         write_text(dir_ / "outside" / "docs" / "mod.ron", manifest("docs"));
         fs::create_directories(staging());
         fs::create_directory_symlink(dir_ / "outside", staging() / "x");
       }},
      {"a link named mod.ron",
       [&] {
         write_text(dir_ / "elsewhere.ron", manifest("e"));
         fs::create_directories(staging());
         fs::create_symlink(dir_ / "elsewhere.ron", staging() / "mod.ron");
       }},
      {"no staging folder", [] {}},
  };
  // An installed mod and the settings text are recorded first, so each case can prove that a
  // refusal leaves both as they were.
  write_text(mods() / "keep" / "mod.ron", manifest("keep"));
  const std::string settings = read_text(settings_ron_path(install()));
  for (const auto& [name, make] : stagings) {
    // remove_all removes a link, not its target, so clearing staging after the link case leaves
    // outside's files in place.
    fs::remove_all(staging());
    make();
    auto m = run();
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error().text(), "the archive holds no mod.ron: it is not a mod") << name;
    EXPECT_EQ(tree(mods()), (List{"keep", "keep/mod.ron"})) << name;
    EXPECT_EQ(read_text(settings_ron_path(install())), settings) << name;
  }
  // The link case must not have moved the linked folder's manifest out of it.
  EXPECT_EQ(tree(dir_ / "outside"), (List{"docs", "docs/mod.ron"}));
}

TEST_F(InstallModDir, AStagingRootThatIsALinkIsNotFollowed) {
  write_text(dir_ / "real" / "mod.ron", manifest("a"));
  // staging itself is a link to a folder holding a valid manifest. The install must refuse to
  // follow it, and the real folder keeps its file.
  fs::create_directory_symlink(dir_ / "real", staging());
  auto m = run();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "the archive holds no mod.ron: it is not a mod");
  EXPECT_TRUE(fs::exists(dir_ / "real" / "mod.ron"));
}

TEST_F(InstallModDir, RefusalsBeforeAnythingIsWritten) {
  write_text(staging() / "m" / "mod.ron", manifest("a"));
  // A manifest whose id differs from the expected one is refused before the mods folder is even
  // created.
  auto wrong = run("b");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "the archive holds the mod a, not b");
  EXPECT_FALSE(fs::exists(mods()));

  // Rewriting mod.ron reuses the staging left by the refusal above, which moved nothing.
  write_text(staging() / "m" / "mod.ron", manifest("Bad"));
  auto bad = run();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(invalid mod id "Bad")");

  // A manifest missing its name field fails to parse. The text names the manifest's path and the
  // parser's position.
  write_text(staging() / "m" / "mod.ron", "(id: \"a\")");
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), (staging() / "m" / "mod.ron").string() +
                                       " is not a mod manifest: missing field `name` at line 1 column 1");
  EXPECT_FALSE(fs::exists(mods()));

  // The settings file is spoilt last, since every run after it would fail on it. The text starts
  // with "cannot read" and the settings path, and the reader's own message follows.
  write_text(settings_ron_path(install()), "(mods: None)");
  write_text(staging() / "m" / "mod.ron", manifest("a"));
  auto settings = run();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().text().rfind("cannot read " + settings_ron_path(install()).string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(mods()));
}

TEST_F(InstallModDir, AReinstallReplacesTheFolderAndKeepsTheSwitch) {
  write_text(staging() / "mod.ron", manifest("a", "1.0.0"));
  write_text(staging() / "old.txt", "old");
  // The whole staging root moves into mods/a, which leaves staging empty again; so old.txt goes
  // with a and never reaches b.
  ASSERT_TRUE(run());
  write_text(staging() / "mod.ron", manifest("b"));
  ASSERT_TRUE(run());
  EXPECT_EQ(enabled(), (List{"a", "b"}));
  // Switches a off, so the reinstall below can show that the switch is kept.
  ASSERT_TRUE(write_mods_list(install(), folders_, "a", false));

  write_text(staging() / "mod.ron", manifest("a", "2.0.0"));
  write_text(staging() / "new.txt", "new");
  // The reinstall replaces the folder whole: old.txt from the first version is gone, and only the
  // new files remain.
  auto m = run("a");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "2.0.0");
  EXPECT_EQ(tree(mods()), (List{"a", "a/mod.ron", "a/new.txt", "b", "b/mod.ron"}));
  EXPECT_EQ(enabled(), (List{"b"}));  // still off

  write_text(staging() / "mod.ron", manifest("b", "2.0.0"));
  ASSERT_TRUE(run());
  EXPECT_EQ(enabled(), (List{"b"}));  // still on, and not added twice
}

TEST_F(InstallModDir, TheTexturePackKeepsItsTextures) {
  write_text(staging() / "mod.ron", manifest("hd-textures"));
  write_text(staging() / "textures" / "a.dds", "A");
  // The second version below has no textures folder, yet the first version's textures stay under
  // this id.
  ASSERT_TRUE(run());

  write_text(staging() / "mod.ron", manifest("hd-textures", "2.0.0"));
  ASSERT_TRUE(run());
  EXPECT_EQ(tree(mods()), (List{"hd-textures", "hd-textures/mod.ron", "hd-textures/textures", "hd-textures/textures/a.dds"}));

  write_text(staging() / "mod.ron", manifest("hd-textures", "3.0.0"));
  write_text(staging() / "textures" / "b.dds", "B");
  // When a new version brings textures of its own, they replace the kept ones: a.dds is gone and
  // b.dds is in.
  ASSERT_TRUE(run());
  EXPECT_EQ(tree(mods()), (List{"hd-textures", "hd-textures/mod.ron", "hd-textures/textures", "hd-textures/textures/b.dds"}));

  // Another mod's textures are not kept.
  write_text(staging() / "mod.ron", manifest("other"));
  // other's first version brings textures and its second does not. Unlike with hd-textures, the
  // folder is not carried over.
  write_text(staging() / "textures" / "c.dds", "C");
  ASSERT_TRUE(run());
  write_text(staging() / "mod.ron", manifest("other", "2.0.0"));
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(mods() / "other" / "textures"));
}

TEST_F(InstallModDir, LeftoversOfAnEarlierAttemptAreRemoved) {
  // Folders named .install-a and .remove-a in the mods folder are removed by the install of a.
  write_text(mods() / ".install-a" / "half.txt", "h");
  write_text(mods() / ".remove-a" / "old" / "x.txt", "x");
  // The link inside .remove-a points outside. Removing the folder must take the link away without
  // deleting what it points to.
  fs::create_directory_symlink(dir_ / "outside", mods() / ".remove-a" / "link");
  write_text(dir_ / "outside" / "precious.txt", "p");
  write_text(staging() / "mod.ron", manifest("a"));
  ASSERT_TRUE(run());
  EXPECT_EQ(tree(mods()), (List{"a", "a/mod.ron"}));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "precious.txt"));
}

TEST_F(InstallModDir, AnArchiveInAFolderTheInstallReplacesIsRefused) {
  struct Case {
    std::string folder;   // in the mods folder
    bool refused;
  };
  // The error says the folder is one this import replaces, so an archive inside mods/a, .install-a
  // or .remove-a is refused. An archive in mods/b is left alone, and the install goes ahead.
  const Case cases[] = {{"a", true}, {".install-a", true}, {".remove-a", true}, {"b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Each case starts from a mods folder holding only the installed a.
    fs::remove_all(mods());
    write_text(mods() / "a" / "mod.ron", manifest("a"));
    fs::path archive = mods() / c.folder / "a.zip";
    write_text(archive, "the player's archive");
    // create_symlink fails if the name exists, so the previous case's link is removed first;
    // fs::remove returns false when nothing is there.
    fs::remove(dir_ / "link.zip");
    fs::create_symlink(archive, dir_ / "link.zip");
    // The archive is passed both directly and through a link outside the mods folder; the check
    // must see through the link.
    for (const fs::path& chosen : {archive, dir_ / "link.zip"}) {
      write_text(staging() / "mod.ron", manifest("a", "2.0.0"));
      // The fifth argument names the archive the player chose, so the install can compare where it
      // lies with the folders it will replace.
      auto m = install_mod_dir(install(), folders_, staging(), std::nullopt, chosen);
      if (!c.refused) {
        ASSERT_TRUE(m) << m.error().text();
        EXPECT_EQ(read_text(archive), "the player's archive");
        continue;
      }
      ASSERT_FALSE(m) << chosen;
      // canonical resolves the link, so both calls must report the same real path and its parent
      // folder.
      fs::path real = fs::canonical(archive);
      EXPECT_EQ(m.error().text(), real.string() + " lies in " + real.parent_path().string() +
                                      ", which this import replaces; move it elsewhere first");
      EXPECT_EQ(read_text(archive), "the player's archive");
      EXPECT_EQ(read_text(mods() / "a" / "mod.ron"), manifest("a"));
    }
  }
}

TEST_F(InstallModDir, AcrossFileSystemsTheModIsCopied) {
  // mkdtemp fills in the XXXXXX in place. /dev/shm is normally a memory file system separate from
  // the one dir_ lies on, so a rename cannot move the mod there and a copy is needed.
  char shm_template[] = "/dev/shm/mv-test-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_template), nullptr);
  fs::path shm = shm_template;
  fs::path staged = shm / "staging";
  write_text(staged / "pack" / "mod.ron", manifest("a"));
  write_text(staged / "pack" / "data" / "x.bin", "x");
  // The expected id is given and the mod sits one folder down, so both the search and the id check
  // run before the copy.
  auto m = install_mod_dir(install(), folders_, staged, "a");
  EXPECT_TRUE(m) << m.error().text();
  EXPECT_EQ(tree(mods()), (List{"a", "a/data", "a/data/x.bin", "a/mod.ron"}));
  EXPECT_EQ(read_text(mods() / "a" / "data" / "x.bin"), "x");
  EXPECT_TRUE(fs::exists(staged / "pack" / "mod.ron"));  // a copy leaves the source for the caller
  EXPECT_EQ(enabled(), (List{"a"}));
  // The folder under /dev/shm is outside TempDir, so the test removes it itself.
  fs::remove_all(shm);
}

}  // namespace
}  // namespace mv
