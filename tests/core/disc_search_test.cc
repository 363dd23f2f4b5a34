/*
 * Tests the disc-image search, covering byte-wise path ordering, the .iso extension check, the
 * name filter, and how refresh_game sets a game's disc_image. The Refresh fixture builds a
 * launcher with one installed game whose install folder and record sit under a temporary root. It
 * computes the search places once from the fake app's folders. Each test places files or settings
 * text, calls refresh, and then checks the chosen image and whether the game's settings file was
 * written. The tests cover root order, depth limits, write-back and read-back of a found path, and
 * the cases where no search happens.
 */
#include "core/disc_search.h"

#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "core/refresh.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::FakeApp;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(DiscNames, PathOrderIsByComponentBytes) {
  // Paths compare component by component on bytes: 'Z' (0x5A) is below 'h' (0x68), so the longer
  // path still sorts first.
  EXPECT_TRUE(path_less("/r/Zeta/a.iso", "/r/halvory.iso"));  // upper case first
  EXPECT_FALSE(path_less("/r/halvory.iso", "/r/Zeta/a.iso"));
  // "b" is a prefix of "b c", so it sorts first. A whole-string comparison would instead compare
  // '/' (0x2F) with ' ' (0x20) and put "/r/b c" first.
  EXPECT_TRUE(path_less("/r/b/c", "/r/b c"));  // a prefix component sorts first
  EXPECT_TRUE(path_less("/r/b", "/r/b/c"));
  EXPECT_FALSE(path_less("/r/b", "/r/b"));
  // The first differing bytes, 'a' against 'b', decide the order; the non-ASCII bytes after 'a'
  // never take part.
  EXPECT_TRUE(path_less("/r/a\xc3\xa9", "/r/b"));
  std::vector<fs::path> paths = {"/r/b.iso", "/r/B/x.iso", "/r/a.iso", "/r/a/z.iso"};
  sort_paths(paths);
  // 'B' (0x42) sorts before lower case. The component "a" is a prefix of "a.iso", so "/r/a/z.iso"
  // comes before "/r/a.iso".
  EXPECT_EQ(paths, (std::vector<fs::path>{"/r/B/x.iso", "/r/a/z.iso", "/r/a.iso", "/r/b.iso"}));
}

// Only the last extension counts, its case is ignored, and the whole extension must be exactly
// "iso".
TEST(DiscNames, TheIsoExtension) {
  EXPECT_TRUE(has_iso_extension("/x/a.iso"));
  EXPECT_TRUE(has_iso_extension("/x/a.IsO"));
  // These two cases follow std::filesystem's rule for extensions. "..iso" has the extension
  // ".iso", while a name that is only ".iso" is a dot-file with no extension.
  EXPECT_TRUE(has_iso_extension("/x/..iso"));
  EXPECT_FALSE(has_iso_extension("/x/.iso"));
  EXPECT_FALSE(has_iso_extension("/x/a.iso.part"));
  EXPECT_FALSE(has_iso_extension("/x/iso"));
  EXPECT_FALSE(has_iso_extension("/x/a.isos"));
}

TEST(DiscNames, TheNameFilter) {
  struct Case {
    const char* name;
    bool matches;
  };
  // Matching ignores case, spaces, hyphens, dots and extra text such as a version tag, leading
  // non-ASCII bytes or a repeated ".iso". Names that also carry "Sablemorrow" (hyphenated or not)
  // are rejected, and so is a code that differs in its last digit.
  const Case cases[] = {
      {"Halvory (USA).iso", true},
      {"HALVORY.iso", true},
      {"Hal-vo ry [v1.01].iso", true},
      {"QXUS-40518.iso", true},
      {"qxus40518.iso", true},
      {"Q.X.U.S 40518.iso", true},
      {"\xc3\x84halvory.iso", true},
      {"Halvory - Sablemorrow Edition.iso", false},
      {"QXUS-40518 SABLE-MORROW.iso", false},
      {"Other Game.iso", false},
      {"QXUS-40519.iso", false},
      {"halvory.iso.iso", true},
  };
  // The streamed name labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(disc_name_matches(c.name), c.matches) << c.name;
}

// A launcher with one installed game, its folders under a temporary root.
class Refresh : public ::testing::Test {
 protected:
  // The constructor writes a readable record into the install folder named by the installs entry,
  // so refresh sees the game as installed. It computes places_ once, so a test that changes
  // folders must call disc_places again.
  Refresh() : app_(temp_.path()) {
    install_ = temp_ / "games" / "ostrel";
    Game game;
    game.id = "ostrel";
    game.title = "Marrowvane: Ostrel";
    game.folder = "ostrel";
    game.engine = Engine{};
    launcher_.games.push_back(game);
    launcher_.settings.installs["ostrel"] = install_;
    Record record;
    record.version = "1.0.0";
    record.platform = "linux";
    // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(write_record(install_, record));
    places_ = disc_places(app_.folders());
  }

  // Refreshes game 0 against whatever places_ currently holds.
  void refresh() { refresh_game(launcher_, 0, places_); }
  const std::optional<fs::path>& disc() const { return launcher_.games[0].disc_image; }
  fs::path home() { return app_.folders().profile; }
  fs::path downloads() { return app_.folders().downloads; }
  // This is where a found image is written back. Several tests check whether the file exists or
  // what text it holds.
  fs::path settings() const { return settings_ron_path(install_); }
  static void touch(const fs::path& p) { write_text(p, "disc"); }

  TempDir temp_;
  FakeApp app_;
  fs::path install_;
  Launcher launcher_;
  DiscPlaces places_;
};

// With a readable record and an installs entry the game is installed. Breaking either one leaves
// it uninstalled with no disc, even though an .iso sits in the folder.
TEST_F(Refresh, NotInstalledWithoutAnInstallsEntryOrAReadableRecord) {
  touch(install_ / "any.iso");
  refresh();
  ASSERT_TRUE(launcher_.games[0].installed);
  EXPECT_EQ(launcher_.games[0].installed->dir, install_);
  EXPECT_EQ(launcher_.games[0].installed->record.version, "1.0.0");

  // The disc found by the earlier refresh is cleared, not kept, once the record stops parsing.
  write_text(record_path(install_), "{ broken");
  refresh();
  EXPECT_FALSE(launcher_.games[0].installed);
  EXPECT_FALSE(disc());

  launcher_.settings.installs.clear();
  refresh();
  EXPECT_FALSE(launcher_.games[0].installed);
  EXPECT_FALSE(disc());
}

// The install folder beats the home Games folder. Among its files "A.ISO" wins, because 'A' (0x41)
// < 'b' < 's'.
TEST_F(Refresh, AnIsoInTheInstallFolderComesFirstAndIsNotWritten) {
  touch(install_ / "b.iso");
  touch(install_ / "A.ISO");
  touch(install_ / "sub" / "Halvory.iso");
  touch(home() / "Games" / "Halvory.iso");
  refresh();
  EXPECT_EQ(disc(), install_ / "A.ISO");
  EXPECT_FALSE(fs::exists(settings()));
}

// A search result is saved as the only entry of a new settings file. A later refresh reads that
// entry instead of searching.
TEST_F(Refresh, AFoundImageIsWrittenBackAndThenReadFromTheSettings) {
  fs::path image = home() / "Emulation/roms/ps2" / "Halvory (USA).iso";
  touch(image);
  refresh();
  EXPECT_EQ(disc(), image);
  EXPECT_EQ(read_text(settings()), "(\n    iso_path: Some(\"" + image.string() + "\"),\n)\n");

  // The next refresh takes the configured path and leaves the file alone,
  // even when the search would now find another image first.
  touch(home() / "Emulation/roms/ps2" / "A" / "halvory.iso");
  // The user's line now has a trailing comment and a missing final newline. The file must come
  // back byte for byte, which shows that nothing is rewritten when the configured path exists.
  write_text(settings(), "(\n    iso_path: Some(\"" + image.string() + "\"), // mine\n)");
  refresh();
  EXPECT_EQ(disc(), image);
  EXPECT_EQ(read_text(settings()), "(\n    iso_path: Some(\"" + image.string() + "\"), // mine\n)");
}

TEST_F(Refresh, ConfiguredPaths) {
  // "~/" is the home folder; a folder counts; a relative path is the install's.
  touch(home() / "discs" / "x.bin");
  write_text(settings(), "(\n    iso_path: Some(\"~/discs/x.bin\"),\n)\n");
  refresh();
  EXPECT_EQ(disc(), home() / "discs" / "x.bin");

  write_text(settings(), "(\n    iso_path: Some(\"~/discs\"),\n)\n");
  refresh();
  // An existing folder is taken as the disc path just as a file is.
  EXPECT_EQ(disc(), home() / "discs");

  touch(install_ / "data" / "d.img");
  write_text(settings(), "(\n    iso_path: Some(\"data/d.img\"),\n)\n");
  refresh();
  EXPECT_EQ(disc(), install_ / "data" / "d.img");

  // A missing configured image starts the search, whose find replaces the line.
  fs::path found = downloads() / "QXUS-40518.iso";
  touch(found);
  // The configured file is missing, so the search runs. Only the iso_path line is replaced; the
  // fps line and the layout around it survive.
  write_text(settings(), "(\n    fps: 60,\n    iso_path: Some(\"/nowhere/Halvory.iso\"),\n)\n");
  refresh();
  EXPECT_EQ(disc(), found);
  EXPECT_EQ(read_text(settings()), "(\n    fps: 60,\n    iso_path: Some(\"" + found.string() + "\"),\n)\n");
}

// With no settings file, the example settings supply the path. A settings file holding the byte
// 0xFF, which is not valid UTF-8, falls back to the example too.
TEST_F(Refresh, TheSampleIsReadWhenTheSettingsFileIsNotText) {
  touch(home() / "mine.iso");
  write_text(settings_example_path(install_), "(\n    iso_path: Some(\"~/mine.iso\"),\n)\n");
  refresh();
  EXPECT_EQ(disc(), home() / "mine.iso");
  write_text(settings(), "(\n    iso_path: Some(\"\xff\"),\n)\n");
  refresh();
  EXPECT_EQ(disc(), home() / "mine.iso");
}

TEST_F(Refresh, SearchOrderDepthAndExclusion) {
  fs::path root = home() / "Games";
  touch(root / "halvory.iso");
  touch(root / "Zeta" / "halvory.iso");              // upper case sorts before the root's own file
  touch(root / "A" / "deeper" / "Halvory.iso");      // two levels down: never found
  touch(root / "A" / "Halvory Sablemorrow.iso");     // excluded
  touch(downloads() / "A-halvory.iso");              // a later root
  refresh();
  // "Zeta" beats "halvory.iso" in the same root because 'Z' < 'h'. The deeper file and the
  // excluded name are never candidates, and Downloads is a later root.
  EXPECT_EQ(disc(), root / "Zeta" / "halvory.iso");

  // Earlier roots win whatever the order of the names.
  fs::remove_all(root);
  // The settings file is removed so the path written back by the last refresh does not stop the
  // search.
  fs::remove(settings());
  touch(home() / "retrodeck/roms/ps2" / "z" / "halvory.iso");
  refresh();
  // This root is searched before Downloads, so its "z" subfolder wins over Downloads'
  // "A-halvory.iso" even though 'A' sorts first.
  EXPECT_EQ(disc(), home() / "retrodeck/roms/ps2" / "z" / "halvory.iso");

  // Only two levels down: nothing.
  fs::remove_all(home() / "retrodeck");
  fs::remove_all(downloads());
  fs::remove(settings());
  // The file is two folders below the root, past the search depth.
  touch(home() / "Games" / "a" / "b" / "halvory.iso");
  refresh();
  EXPECT_FALSE(disc());
}

TEST_F(Refresh, LinksAreFollowedAndFoldersAreNotImages) {
  fs::path real = temp_ / "elsewhere" / "any-name.bin";
  touch(real);
  fs::create_directories(home() / "Games");
  fs::create_symlink(real, home() / "Games" / "Halvory.iso");
  fs::create_directories(home() / "Games" / "A" / "halvory.iso");  // a folder
  refresh();
  // The link's own path is stored, not its target, even though the target's name would fail the
  // filter. The folder named "A/halvory.iso" sorts first but is skipped.
  EXPECT_EQ(disc(), home() / "Games" / "Halvory.iso");
}

TEST_F(Refresh, NamesThatCannotBeWrittenAreSkippedAndBackslashesSurvive) {
  fs::path root = home() / "Games";
  // A newline and a 0xFF byte make these names impossible to write into the settings file, so they
  // are passed over although 'A' and 'B' sort before 'C'.
  touch(root / "A\nhalvory.iso");
  touch(root / "B\xffhalvory.iso");
  touch(root / "C\\halvory.iso");
  refresh();
  ASSERT_EQ(disc(), root / "C\\halvory.iso");
  // The path is written with the backslash escaped and reads back unchanged.
  EXPECT_EQ(read_iso_path(read_text(settings())), (root / "C\\halvory.iso").string());
  // This second refresh reads the written path back, which proves the escaping round-trips.
  refresh();
  EXPECT_EQ(disc(), root / "C\\halvory.iso");
}

// The settings text starts with a struct name, so the write-back fails. The found image is then
// dropped and the file stays as it was. After the text becomes a plain "(\n)\n", the same search
// succeeds.
TEST_F(Refresh, AFailedWriteBackKeepsNothingAndTheNextRefreshSearchesAgain) {
  const std::string named = "ModSettings(\n    fps: 60,\n)\n";
  write_text(settings(), named);
  touch(home() / "Games" / "halvory.iso");
  refresh();
  EXPECT_FALSE(disc());
  EXPECT_EQ(read_text(settings()), named);
  write_text(settings(), "(\n)\n");
  refresh();
  EXPECT_EQ(disc(), home() / "Games" / "halvory.iso");
}

// Without a profile nothing is searched, Downloads included. Without Downloads, the remaining
// profile roots find nothing once Games is gone, even though Downloads still holds a match.
TEST_F(Refresh, NoProfileMeansNoSearch) {
  touch(home() / "Games" / "halvory.iso");
  touch(downloads() / "halvory.iso");
  places_.profile.reset();
  refresh();
  EXPECT_FALSE(disc());
  places_ = disc_places(app_.folders());
  places_.downloads.reset();
  fs::remove_all(home() / "Games");
  refresh();
  EXPECT_FALSE(disc());
}

TEST_F(Refresh, ADownloadsFolderThatIsTheHomeFolderIsNotSearched) {
  // user-dirs.dirs says "no Downloads" by naming the home folder itself.
  touch(home() / "Music" / "halvory.iso");
  // Each spelling normalizes to the home folder. Searching it as Downloads would find
  // "Music/halvory.iso" one level down, so disc_places drops Downloads and keeps the profile.
  for (const fs::path& downloads : {home(), home() / "", home() / "." / "", home() / "Music" / ".."}) {
    SCOPED_TRACE(downloads.string());
    Folders folders = app_.folders();
    folders.downloads = downloads;
    places_ = disc_places(folders);
    EXPECT_FALSE(places_.downloads);
    EXPECT_EQ(places_.profile, home());
    refresh();
    EXPECT_FALSE(disc());
  }
  Folders folders = app_.folders();
  places_ = disc_places(folders);
  // An ordinary Downloads folder is kept as a search place.
  EXPECT_EQ(places_.downloads, downloads());
}

}  // namespace
}  // namespace mv
