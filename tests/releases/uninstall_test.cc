/*
 * Installs a published 1.0.0 tar.gz build into the fixture's install folder, then runs
 * uninstall_game and compares what remains using tree_of. A plain uninstall removes the build's
 * own files and keeps config, mods and anything the player added; the everything mode keeps only
 * disc images. Uninstalling also drops the game from the saved installs and from the refreshed
 * state. Later tests call remove_entry, remove_entry_in, prune_empty_parents and list_tree_entries
 * directly, checking that none of them follows a symbolic link out of the tree.
 */
#include "releases/uninstall.h"

#include <gtest/gtest.h>

#include "releases/file_rules.h"
#include "releases/install.h"
#include "releases/release_fixture.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::file_entry;
using testing::read_text;
using testing::write_text;

class UninstallTest : public testing::ReleaseFixture {
 protected:
  // The install record read back after install(); every uninstall request is built with it.
  Record record;

  void install(const std::vector<testing::ArchiveEntry>& entries) {
    Build build = publish("1.0.0", entries);
    auto context = begin(JobKind::Installing, "Installing");
    InstallRequest request{plan_for("1.0.0", build), install_folder, "1.0.0", std::nullopt, "Marrowvane: Ostrel",
                           PackageKind::Game, false};
    auto installed = install_build(context, request);
    ASSERT_TRUE(installed) << installed.error().text();
    record = *read_record(install_folder);
    // this-> reaches the fixture's installed(), which refreshes from disk, instead of the local
    // result of install_build.
    ASSERT_TRUE(this->installed());
  }

  Result<std::string> uninstall(bool everything) {
    // Uninstall jobs are begun with cancellable false.
    auto context = begin(JobKind::Uninstalling, "Uninstalling", false);
    return uninstall_game(context, UninstallRequest{install_folder, record, "ostrel", "Marrowvane: Ostrel", everything});
  }

  // One executable, one data file, two config files and a mods file, so tests can tell what each
  // mode keeps.
  const std::vector<testing::ArchiveEntry> build_files = {
      file_entry("halvory", "engine", 0755),
      file_entry("data/core.pak", "core"),
      file_entry("config/keys.ron", "keys"),
      file_entry("config/pad.ron", "pad"),
      file_entry("mods/readme.txt", "readme"),
  };
};

TEST_F(UninstallTest, KeepsConfigModsAndThePlayersFiles) {
  install(build_files);
  // The player edits one config file and adds a save and a disc image; pad.ron stays as built, yet
  // both config files are kept.
  write_text(install_folder / "config/keys.ron", "edited");
  write_text(install_folder / "saves/slot1.sav", "progress");
  write_text(install_folder / "halvory.iso", "disc");
  auto result = uninstall(false);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Marrowvane: Ostrel was uninstalled");
  EXPECT_EQ(testing::tree_of(install_folder), (std::map<std::string, std::string>{
                                                  {"config", "dir"},
                                                  {"config/keys.ron", "file 0 edited"},
                                                  {"config/pad.ron", "file 0 pad"},
                                                  {"halvory.iso", "file 0 disc"},
                                                  {"mods", "dir"},
                                                  {"mods/readme.txt", "file 0 readme"},
                                                  {"saves", "dir"},
                                                  {"saves/slot1.sav", "file 0 progress"},
                                              }));
  // The install leaves both the settings file's installs map and, after a refresh, the launcher's
  // state.
  EXPECT_FALSE(saved_installs().contains("ostrel"));
  EXPECT_FALSE(installed());
}

TEST_F(UninstallTest, ABuildWithoutPlayerFoldersLeavesNothing) {
  install({file_entry("halvory", "engine", 0755), file_entry("data/deep/core.pak", "core")});
  ASSERT_TRUE(uninstall(false));
  // With no config, mods or player files, the emptied folders and the install folder itself go,
  // but pruning stops before the library.
  EXPECT_FALSE(fs::exists(install_folder));
  EXPECT_TRUE(fs::exists(library));
}

TEST_F(UninstallTest, EverythingKeepsOnlyDiscImagesAndNeverFollowsLinks) {
  install(build_files);
  write_text(install_folder / "discs/Halvory.ISO", "disc");
  write_text(install_folder / "discs/track.bin", "track");
  // Only names whose last extension is a disc-image one are kept, so the .part file and the
  // extension-only name are removed.
  write_text(install_folder / "discs/halvory.iso.part", "partial");
  write_text(install_folder / ".iso", "hidden, no extension");
  write_text(install_folder / "logs/halvory.log", "log");
  fs::create_directory_symlink(outside, install_folder / "home");             // a link to the home folder
  fs::create_symlink(outside / "precious.txt", install_folder / "mods/link");  // a link to a file
  auto result = uninstall(true);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(testing::tree_of(install_folder), (std::map<std::string, std::string>{
                                                  {"discs", "dir"},
                                                  {"discs/Halvory.ISO", "file 0 disc"},
                                                  {"discs/track.bin", "file 0 track"},
                                              }));
  // The outside tree still holds its single file: neither link was followed.
  EXPECT_EQ(read_text(outside / "precious.txt"), "the player's own file");
  EXPECT_EQ(testing::tree_of(outside).size(), 1u);
  EXPECT_FALSE(saved_installs().contains("ostrel"));
}

TEST_F(UninstallTest, EverythingOfAPlainInstallRemovesTheFolder) {
  install(build_files);
  ASSERT_TRUE(uninstall(true));
  EXPECT_FALSE(fs::exists(install_folder));
}

TEST_F(UninstallTest, ALinkInPlaceOfABuildFolderIsNotFollowed) {
  install(build_files);
  // A file outside with the same name as the build's data/core.pak, reachable through the link
  // that replaces data.
  write_text(outside / "core.pak", "the player's file of the same name");
  fs::remove_all(install_folder / "data");
  fs::create_directory_symlink(outside, install_folder / "data");
  ASSERT_TRUE(uninstall(false));
  EXPECT_EQ(read_text(outside / "core.pak"), "the player's file of the same name");
  // The link stays in place, neither followed nor removed.
  EXPECT_TRUE(fs::is_symlink(install_folder / "data"));
}

TEST_F(UninstallTest, CancelHasNoEffectAndTheWorkerToasts) {
  install(build_files);
  app->clear_events();
  auto context = begin(JobKind::Uninstalling, "Uninstalling", false);
  // The flag is set before the job runs; this non-cancellable uninstall finishes regardless.
  context.cancel->store(true);
  run_job(std::move(context), JobKind::Uninstalling,
          uninstall_job(UninstallRequest{install_folder, record, "ostrel", "Marrowvane: Ostrel", false}));
  // run_job reports the outcome as one toast with error false.
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0], R"({"message":"Marrowvane: Ostrel was uninstalled","error":false})");
  EXPECT_FALSE(fs::exists(install_folder / "halvory"));
  for (const auto& e : app->events_named("game-changed")) {
    // No game-changed payload may offer cancelling for this job.
    EXPECT_EQ(e.payload.find("\"cancellable\":true"), std::string::npos) << e.payload;
  }
  auto launcher = lock_launcher(*app);
  EXPECT_FALSE(launcher->games[0].job);
  EXPECT_FALSE(launcher->games[0].installed);
}

TEST(DiscImages, Extensions) {
  // Extensions match without regard to ASCII case, and only the last extension counts, as in
  // x.tar.iso.
  for (const char* kept : {"a.iso", "a.ISO", "a.Bin", "b.cue", "c.img", "d.chd", "x.tar.iso"}) {
    EXPECT_TRUE(is_disc_image_name(kept)) << kept;
  }
  // Refused: a further extension after iso, a bare extension with no stem, no extension, an empty
  // one, a longer one, and extensions holding non-ASCII or invalid bytes.
  for (const char* gone : {"a.iso.part", ".iso", "iso", "a.", "a.isox", "a.\xc4\xb0so", "a.is\xff"}) {
    EXPECT_FALSE(is_disc_image_name(gone)) << gone;
  }
}

// --- link-safe removal, pruning and walking ---------------------------------------

TEST(FileRules, RemoveEntryRemovesLinksAsLinks) {
  testing::TempDir dir;
  write_text(dir / "home/precious", "keep");
  write_text(dir / "tree/sub/file", "x");
  fs::create_directory_symlink(dir / "home", dir / "tree/sub/to-home");
  fs::create_directory_symlink(dir / "home", dir / "tree/link-dir");
  fs::create_symlink(dir / "home/precious", dir / "tree/link-file");
  // Each link is removed as a link; its target in home is untouched.
  ASSERT_TRUE(remove_entry(dir / "tree/link-dir"));
  ASSERT_TRUE(remove_entry(dir / "tree/link-file"));
  // Removing a real folder takes its contents, including the to-home link, without descending into
  // that link.
  ASSERT_TRUE(remove_entry(dir / "tree/sub"));  // a real folder holding a link to home
  // An absent entry counts as removed.
  ASSERT_TRUE(remove_entry(dir / "tree/absent"));
  EXPECT_EQ(testing::tree_of(dir / "tree").size(), 0u);
  EXPECT_EQ(read_text(dir / "home/precious"), "keep");
  // Through a link on the way, nothing of the tree is there.
  fs::create_directory_symlink(dir / "home", dir / "tree/via");
  // The path runs through the via link, so it names nothing inside the tree: the call succeeds
  // with nothing removed.
  ASSERT_TRUE(remove_entry_in(dir / "tree", "via/precious"));
  EXPECT_EQ(read_text(dir / "home/precious"), "keep");
  // A relative path that climbs out of the root is refused.
  EXPECT_FALSE(remove_entry_in(dir / "tree", "../home/precious"));
  EXPECT_EQ(read_text(dir / "home/precious"), "keep");
}

TEST(FileRules, PruneStopsAtTheRootNonEmptyFoldersAndLinks) {
  testing::TempDir dir;
  fs::create_directories(dir / "root/a/b/c");
  write_text(dir / "root/keep/file", "x");
  // Removes empty folders from the file's parent upward, so c, b and a go, while keep stays
  // because it holds a file.
  prune_empty_parents(dir / "root", dir / "root/a/b/c/gone.txt");
  EXPECT_FALSE(fs::exists(dir / "root/a"));
  EXPECT_TRUE(fs::exists(dir / "root/keep/file"));
  // The empty root itself goes too, never what lies above it.
  fs::remove_all(dir / "root/keep");
  fs::create_directories(dir / "root/x");
  // x is empty, and root is empty once x goes, so root goes too.
  prune_empty_parents(dir / "root", dir / "root/x/y");
  EXPECT_FALSE(fs::exists(dir / "root"));
  EXPECT_TRUE(fs::exists(dir.path()));
  // A link to an empty folder is not passed through.
  fs::create_directories(dir / "elsewhere/empty");
  fs::create_directories(dir / "root2");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root2/link");
  // The walk stops at the link: neither the link nor the empty folder behind it is removed.
  prune_empty_parents(dir / "root2", dir / "root2/link/empty/file");
  EXPECT_TRUE(fs::exists(dir / "elsewhere/empty"));
  EXPECT_TRUE(fs::is_symlink(dir / "root2/link"));
  // A path outside the root prunes nothing.
  fs::create_directories(dir / "other/empty");
  prune_empty_parents(dir / "root2", dir / "other/empty/file");
  EXPECT_TRUE(fs::exists(dir / "other/empty"));
}

TEST(FileRules, TreeWalkListsLinksWithoutFollowingThem) {
  testing::TempDir dir;
  write_text(dir / "home/secret", "s");
  write_text(dir / "tree/a/file", "x");
  fs::create_directories(dir / "tree/empty");
  fs::create_directory_symlink(dir / "home", dir / "tree/a/home");
  // Only files and links come back: folders, empty or not, are left out, and the link's target is
  // not entered.
  auto entries = list_tree_entries(dir / "tree");
  ASSERT_TRUE(entries) << entries.error().text();
  std::set<fs::path> found(entries->begin(), entries->end());
  EXPECT_EQ(found, (std::set<fs::path>{dir / "tree/a/file", dir / "tree/a/home"}));
  // A missing root is an error, not an empty list.
  EXPECT_FALSE(list_tree_entries(dir / "missing"));
}

}  // namespace
}  // namespace mv
