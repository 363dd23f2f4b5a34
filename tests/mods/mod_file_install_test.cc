/*
 * Drives install_mod_file_job end to end against a fake app with one installed game. The tests
 * build zip and tar archives on disk, then check the final toast, the mods folder, the enabled
 * list in the engine settings and the per-game staging folder. Each test calls install_file, which
 * clears recorded events, starts the job, waits for a toast and parses the last one; the
 * expectations then read the disk. Cases cover nested and root-level manifests, replacements
 * keeping their switch, bad formats, FIFOs, archives inside replaced folders, a full disk, hostile
 * tar paths, oversized manifests and a busy game.
 */
#include "mods/mod_file_install.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/archives.h"
#include "common/fifo_trap.h"
#include "common/small_disk.h"
#include "mods/mods_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;

// Adds archive builders and a job runner on top of ModsFixture, so every test shares its temporary
// folder, app and game id.
class ModFileInstall : public testing::ModsFixture {
 protected:
  // Builds the two entries of a minimal mod: a mod.ron with id, display name "Nice <id>" and
  // version, and data/x.txt whose text carries the version so a test can tell which install
  // landed. A non-empty top such as "cool/" nests both under one folder, which covers archives
  // that wrap the mod in a directory.
  std::vector<testing::ArchiveEntry> mod_entries(const std::string& id, const std::string& version,
                                                 const std::string& top = "") {
    return {testing::file_entry(top + "mod.ron",
                                fmt::format("(id: \"{}\", name: \"Nice {}\", version: \"{}\")", id, id, version)),
            testing::file_entry(top + "data/x.txt", "x of " + version)};
  }

  // Runs the command and waits for its toast.
  json install_file(const fs::path& archive) {
    // Cleared first so that the toast and game-changed events read afterwards belong to this
    // install only.
    app->clear_events();
    auto started = install_mod_file_job(app, game, archive.string());
    // The error text is built only when the start failed, so started.error() is never read on
    // success.
    EXPECT_TRUE(started) << (started ? "" : started.error().text());
    EXPECT_TRUE(app->wait_for("toast"));
    auto toasts = app->events_named("toast");
    // Uses the last toast; with none, a null json comes back and the callers' comparisons fail
    // instead of parse throwing on an empty payload.
    return toasts.empty() ? json() : json::parse(toasts.back().payload);
  }

  // The work folder plus mod-file-<game>, the same layout mod_file_staging gives in the PerGame
  // test.
  fs::path staging() { return work() / fmt::format("mod-file-{}", game); }
};

// The upper-case .ZIP extension must still be recognised, and since the archive nests the mod
// under cool/, the installer has to find mod.ron one level down.
TEST_F(ModFileInstall, UpperCaseZipAndTgzAndTheJobsLook) {
  fs::path zip = dir / "in" / "Cool.ZIP";
  fs::create_directories(zip.parent_path());
  testing::write_zip(zip, mod_entries("cool", "1.0.0", "cool/"));
  json t = install_file(zip);
  EXPECT_EQ(t, (json{{"message", "Nice cool 1.0.0 is installed"}, {"error", false}}));
  EXPECT_EQ(read_text(mods() / "cool" / "data" / "x.txt"), "x of 1.0.0");
  EXPECT_EQ(enabled(), std::vector<std::string>{"cool"});  // a new mod is turned on
  // "Installing" from start to end, never cancellable.
  for (const auto& e : app->events_named("game-changed")) {
    json v = json::parse(e.payload);
    // A payload may wrap the game state under a "game" key or be the state itself; both shapes are
    // unwrapped here.
    if (v.contains("game")) v = v["game"];
    // Events without a busy label, from before or after the job, are skipped, so only busy states
    // are checked.
    if (v.value("busyLabel", "").empty()) continue;
    EXPECT_EQ(v["busyLabel"], "Installing");
    EXPECT_EQ(v["cancellable"], false);
    EXPECT_EQ(v["progress"], nullptr);
  }
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(fs::is_directory(work()));  // the work folder stays

  // The .tgz name must be accepted as a gzip tar, and the same staging path is reused by this
  // second install, which must also leave it removed.
  fs::path tgz = dir / "in" / "other.tgz";
  testing::write_tar_gz(tgz, mod_entries("other", "0.2"));  // mod.ron at the root: the whole staging folder
  EXPECT_EQ(install_file(tgz)["message"], "Nice other 0.2 is installed");
  EXPECT_TRUE(fs::exists(mods() / "other" / "data" / "x.txt"));
  EXPECT_FALSE(fs::exists(staging()));
}

// Both mods exist at 1.0.0 and only "on" is enabled; after both are replaced with 2.0.0 the
// enabled list is unchanged, so a replaced disabled mod is not switched on, unlike the new mod in
// the first test.
TEST_F(ModFileInstall, AReplacedModKeepsItsSwitch) {
  mod_folder("off", "1.0.0");
  mod_folder("on", "1.0.0");
  settings_ron("\"on\"");
  fs::path a = dir / "off.zip";
  fs::path b = dir / "on.zip";
  testing::write_zip(a, mod_entries("off", "2.0.0"));
  testing::write_zip(b, mod_entries("on", "2.0.0"));
  EXPECT_EQ(install_file(a)["message"], "Nice off 2.0.0 is installed");
  EXPECT_EQ(install_file(b)["message"], "Nice on 2.0.0 is installed");
  EXPECT_EQ(enabled(), std::vector<std::string>{"on"});
  // Shows that the disabled mod was still replaced, not skipped.
  EXPECT_EQ(read_text(mods() / "off" / "data" / "x.txt"), "x of 2.0.0");
}

TEST_F(ModFileInstall, Failures) {
  // A real file with a .RAR name, refused by its extension; the expected message shows the name
  // lower-cased.
  testing::write_text(dir / "Mod.RAR", "Rar!");
  struct Case {
    fs::path archive;
    std::string message;
  };
  // Messages are matched as prefixes, so trailing OS detail is allowed. The none.* files do not
  // exist: for zip and tar.gz that is a read error, for .7z an unreadable archive. For the a/..
  // path the shown name is empty.
  const std::vector<Case> cases = {
      {dir / "Mod.RAR", "Installing a mod failed: mod.rar is not a .zip, .7z, .tar.gz, .tar.xz or .tar.zst"},
      {dir / "none.zip", "Installing a mod failed: cannot read " + (dir / "none.zip").string()},
      {dir / "none.tar.gz", "Installing a mod failed: cannot read " + (dir / "none.tar.gz").string()},
      {dir / "none.7z", "Installing a mod failed: " + (dir / "none.7z").string() + " is not a readable .7z"},
      {dir / "a" / "..", "Installing a mod failed:  is not a .zip, .7z, .tar.gz, .tar.xz or .tar.zst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.string());
    json t = install_file(c.archive);
    EXPECT_EQ(t["error"], true);
    EXPECT_EQ(t["message"].get<std::string>().rfind(c.message, 0), 0u) << t["message"];
    // The fixture writes no mods folder, so its absence shows that no failed attempt created one.
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(mods()));
  }
  // After every failure the game holds no job, so the launcher is free for the next command.
  auto launcher = lock_launcher(*app);
  EXPECT_FALSE(launcher->games[0].job.has_value());
}

// The job cannot be cancelled: a FIFO chosen as the archive must end it at once.
TEST_F(ModFileInstall, AFifoEndsTheJobAtOnce) {
  fs::path fifo = dir / "in" / "mod.zip";
  // A FIFO with a .zip name passes the extension check, so the refusal has to come from the file
  // type, and the trap must not be sprung.
  testing::FifoTrap trap(fifo);
  json t = install_file(fifo);
  EXPECT_EQ(t["error"], true);
  EXPECT_EQ(t["message"], "Installing a mod failed: cannot read " + fifo.string() + ": it is not a regular file");
  EXPECT_FALSE(trap.sprung());
  EXPECT_FALSE(fs::exists(staging()));
}

// A bomb on a small disk (the application's probe): the unpack stops at the
// reserve, and the staging folder goes.
TEST_F(ModFileInstall, ABombStopsAtTheReserveAndLeavesNoStaging) {
  fs::path zip = dir / "in" / "bomb.zip";
  fs::create_directories(zip.parent_path());
  std::vector<testing::ArchiveEntry> entries = mod_entries("bomb", "1.0.0");
  // Twelve entries of 4 << 20 = 4,194,304 zero bytes each (48 MiB unpacked) compress to under 1
  // MB, as asserted below.
  for (int i = 0; i < 12; i++) entries.push_back(testing::file_entry(fmt::format("z/{}.bin", i), std::string(4 << 20, 0)));
  testing::write_zip(zip, entries);
  ASSERT_LT(fs::file_size(zip), 1'000'000u);
  // The work folder's disk reports a capacity of 80 << 20 bytes, with the small-disk reserve held
  // back.
  testing::SmallDisk disk{work(), 80 << 20};
  std::atomic<uint64_t> most{0};
  FreeSpaceProbe probe = disk.probe();
  // Wraps the disk's probe to record the largest usage seen under the work folder at each
  // free-space check, then answers as the small disk would.
  app->disk_probe = [&](const fs::path& folder) {
    most = std::max<uint64_t>(most.load(), testing::used_below(work()));
    return probe(folder);
  };
  json t = install_file(zip);
  EXPECT_EQ(t["error"], true);
  // The message names the 4 MB needed for one entry and is matched as a prefix because the free
  // amount follows it.
  EXPECT_EQ(t["message"].get<std::string>().rfind(
                fmt::format("Installing a mod failed: cannot unpack {}: not enough free space: 4 MB needed, ", zip.string()), 0),
            0u)
      << t["message"];
  EXPECT_GT(most.load(), 0u);  // the unpack got under way
  // Peak usage plus the reserve never passed capacity, so unpacking stopped before eating into the
  // reserve.
  EXPECT_LE(most.load() + testing::kSmallDiskReserve, disk.capacity);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(mods() / "bomb"));
}

TEST_F(ModFileInstall, AnArchiveInAFolderTheInstallReplacesIsRefused) {
  mod_folder("cool", "1.0.0");
  fs::path in_mod = mods() / "cool" / "cool.zip";
  fs::path in_staging = staging() / "cool.zip";
  // The .install-<id> and .remove-<id> folders under mods count as replaced by this import too,
  // like the mod folder and staging.
  fs::path in_incoming = mods() / ".install-cool" / "cool.zip";
  fs::path in_outgoing = mods() / ".remove-cool" / "cool.zip";
  // Rewrites all four archives, and runs again before each case so every case starts with all four
  // in place.
  auto place_archives = [&] {
    for (const fs::path& zip : {in_mod, in_staging, in_incoming, in_outgoing}) {
      fs::create_directories(zip.parent_path());
      testing::write_zip(zip, mod_entries("cool", "2.0.0"));
    }
  };
  place_archives();
  fs::create_directories(dir / "in");
  // A link from outside to the archive inside the mod folder: the check must follow it and report
  // the real path.
  fs::create_symlink(in_mod, dir / "in" / "link.zip");
  // canonical resolves links and relative parts, so the expected paths match the real paths the
  // job reports.
  auto real = [](const fs::path& p) { return fs::canonical(p); };
  struct Case {
    fs::path archive;
    fs::path shown;
    fs::path folder;
  };
  // For each case, shown is the archive's real path and folder is the real folder the import would
  // replace; for the link case both point inside mods/cool.
  const Case cases[] = {
      {in_mod, real(in_mod), real(mods() / "cool")},
      {dir / "in" / "link.zip", real(in_mod), real(mods() / "cool")},
      {in_staging, real(in_staging), real(staging())},
      {in_incoming, real(in_incoming), real(mods() / ".install-cool")},
      {in_outgoing, real(in_outgoing), real(mods() / ".remove-cool")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.string());
    place_archives();
    const std::string bytes = read_text(c.shown);
    json t = install_file(c.archive);
    EXPECT_EQ(t["error"], true);
    EXPECT_EQ(t["message"], "Installing a mod failed: " + c.shown.string() + " lies in " + c.folder.string() +
                                ", which this import replaces; move it elsewhere first");
    ASSERT_TRUE(fs::is_regular_file(c.shown));
    // The refused archive stays byte-for-byte as it was, and the installed mod is still at 1.0.0.
    EXPECT_EQ(read_text(c.shown), bytes);
    EXPECT_NE(read_text(mods() / "cool" / "mod.ron").find("1.0.0"), std::string::npos);
  }
  // Kept in another mod's folder, the archive installs and stays.
  fs::path elsewhere = mods() / "other" / "cool.zip";
  fs::create_directories(elsewhere.parent_path());
  // Moved into another mod's folder, the archive no longer lies under any folder this import
  // replaces.
  fs::rename(in_mod, elsewhere);
  EXPECT_EQ(install_file(elsewhere)["message"], "Nice cool 2.0.0 is installed");
  EXPECT_TRUE(fs::is_regular_file(elsewhere));
}

// A regular file where the work folder should be makes creating staging fail with "Not a
// directory"; the file and the archive are left unchanged.
TEST_F(ModFileInstall, AWorkFolderThatIsAFileIsNamed) {
  fs::path zip = dir / "in" / "cool.zip";
  fs::create_directories(zip.parent_path());
  testing::write_zip(zip, mod_entries("cool", "1.0.0"));
  testing::write_text(work(), "a file where the work folder goes");
  json t = install_file(zip);
  EXPECT_EQ(t["message"], "Installing a mod failed: cannot create " + staging().string() + ": Not a directory");
  EXPECT_EQ(read_text(work()), "a file where the work folder goes");
  EXPECT_TRUE(fs::is_regular_file(zip));
}

// A job already on the game refuses a new install before anything starts, an unknown game id is
// refused by name, and neither emits an event.
TEST_F(ModFileInstall, RefusedWhileTheGameIsBusy) {
  {
    auto launcher = lock_launcher(*app);
    // Any Job value counts as busy; the inner scope releases the launcher lock before the install
    // call takes it.
    launcher->games[0].job = Job{};
  }
  auto refused = install_mod_file_job(app, game, "/x.zip");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Wait until the launcher is done with the game");
  EXPECT_EQ(install_mod_file_job(app, "nope", "/x.zip").error().text(), "no game called nope");
  EXPECT_TRUE(app->events().empty());
}

// Staging lies in .marrowvane beside the game folder, one folder per game id.
TEST(ModFileStaging, PerGame) {
  EXPECT_EQ(mod_file_staging("/lib/Game", "ostrel"), fs::path("/lib/.marrowvane/mod-file-ostrel"));
  EXPECT_NE(mod_file_staging("/lib/A", "a"), mod_file_staging("/lib/B", "b"));
}

// A local tar whose entries put a drive before "..": nothing beside the
// staging folder in the work folder changes.
TEST_F(ModFileInstall, ATarEntryWithADriveBeforeParentsStaysInStaging) {
  fs::path tar = dir / "in" / "hostile.tar.gz";
  fs::create_directories(tar.parent_path());
  auto entries = mod_entries("hostile", "1.0.0");
  // Entry names with a drive before "..", backslashes or a leading slash; whatever they unpack to
  // must stay inside staging, since the work folder's snapshot has to match afterwards.
  entries.push_back(testing::file_entry("C:../victim.txt", "evil"));
  entries.push_back(testing::file_entry("C:..\\other\\planted.txt", "evil"));
  entries.push_back(testing::file_entry("/C:../x", "evil"));
  testing::write_tar_gz(tar, entries);
  // Files beside staging that an escaping path would overwrite; they are part of the snapshot
  // taken before the install.
  testing::write_text(work() / "victim.txt", "mine");
  testing::write_text(work() / "mod-other" / "kept.txt", "kept");
  auto before = testing::snapshot(work());
  EXPECT_EQ(install_file(tar)["message"], "Nice hostile 1.0.0 is installed");
  EXPECT_EQ(testing::snapshot(work()), before);
  EXPECT_EQ(read_text(work() / "victim.txt"), "mine");
  EXPECT_EQ(read_text(mods() / "hostile" / "data" / "x.txt"), "x of 1.0.0");
}

// An archive whose manifest is over 1 MiB installs nothing.
TEST_F(ModFileInstall, AManifestOverAMebibyteIsRefused) {
  fs::path zip = dir / "in" / "huge.zip";
  fs::create_directories(zip.parent_path());
  // A valid manifest padded with 1 << 20 = 1,048,576 spaces, so the file is just over 1 MiB and
  // the size limit, not the parser, refuses it.
  std::string manifest = "(id: \"huge\", name: \"H\", version: \"1\")" + std::string(1 << 20, ' ');
  testing::write_zip(zip, {testing::file_entry("huge/mod.ron", manifest)});
  json t = install_file(zip);
  EXPECT_EQ(t["error"], true);
  std::string message = t["message"];
  EXPECT_TRUE(message.starts_with("Installing a mod failed: cannot read ")) << message;
  // Only the ends are matched because the path before huge/mod.ron depends on where the archive
  // was unpacked.
  EXPECT_TRUE(message.ends_with("/huge/mod.ron: it is larger than 1 MiB")) << message;
  EXPECT_FALSE(fs::exists(mods() / "huge"));
  EXPECT_FALSE(fs::exists(staging()));
}

}  // namespace
}  // namespace mv
