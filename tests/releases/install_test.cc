/*
 * Exercises installing, updating and repairing a release through ReleaseFixture. The fixture
 * publishes archives from entry lists and supplies the install folder, the library's work folder
 * and job contexts. The install helper turns a version and a Build into an InstallRequest and runs
 * install_build. Tests then read the installed tree, the install record and the saved installs to
 * see which files were placed, kept, replaced or removed. Later tests drive the job runner for
 * toasts and cancelling, check the file rules that install depends on, and check that no release
 * can write into the launcher's own .marrowvane folder.
 */
#include "releases/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "formats/engine_settings.h"
#include "releases/file_rules.h"
#include "releases/release_fixture.h"
#include "releases/verify.h"
#include "support/sha256.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::dir_entry;
using testing::file_entry;
using testing::read_text;
using testing::write_text;

// Uses lstat so that a link is inspected itself. Comparing inodes tells a file replaced by a new
// copy from one rewritten in place.
ino_t inode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

class InstallTest : public testing::ReleaseFixture {
 protected:
  // Eight files under a top folder that install strips. config/ holds files the player may edit,
  // data/old exists only here so an update must remove and prune it, and the two dropped config
  // files vanish from v2.
  const std::vector<testing::ArchiveEntry> v1 = {
      dir_entry("halvory-1.0.0/"),
      file_entry("halvory-1.0.0/halvory", "engine 1", 0755),
      file_entry("halvory-1.0.0/data/core.pak", "core 1"),
      file_entry("halvory-1.0.0/data/old/legacy.pak", "legacy"),
      file_entry("halvory-1.0.0/config/settings.example.ron", "example 1"),
      file_entry("halvory-1.0.0/config/keys.ron", "keys 1"),
      file_entry("halvory-1.0.0/config/pad.ron", "pad 1"),
      file_entry("halvory-1.0.0/config/dropped.ron", "dropped 1"),
      file_entry("halvory-1.0.0/config/dropped-edited.ron", "dropped edited 1"),
  };
  // The next build has no directory entry, changes most files, and adds mods/readme.txt and
  // tools/packer, the paths where the update test plants the player's folders.
  const std::vector<testing::ArchiveEntry> v2 = {
      file_entry("halvory-1.1.0/halvory", "engine 2", 0755),
      file_entry("halvory-1.1.0/data/core.pak", "core 2"),
      file_entry("halvory-1.1.0/config/settings.example.ron", "example 2"),
      file_entry("halvory-1.1.0/config/keys.ron", "keys 2"),
      file_entry("halvory-1.1.0/config/pad.ron", "pad 2"),
      file_entry("halvory-1.1.0/mods/readme.txt", "mods readme 2"),
      file_entry("halvory-1.1.0/tools/packer", "packer 2", 0755),
  };

  // A request with a previous record counts as an update. The display name given here is what the
  // result text and the toasts show.
  InstallRequest request(const std::string& version, const Build& build, std::optional<Record> previous = {}) {
    bool update = previous.has_value();
    return InstallRequest{plan_for(version, build), install_folder, version, std::move(previous),
                          "Marrowvane: Ostrel", PackageKind::Game, update};
  }

  // Starts a job with the matching kind and label, then runs install_build synchronously and
  // returns its message or its error.
  Result<std::string> install(const std::string& version, const Build& build, std::optional<Record> previous = {}) {
    bool update = previous.has_value();
    auto context = begin(update ? JobKind::Updating : JobKind::Installing, update ? "Updating" : "Installing");
    auto req = request(version, build, std::move(previous));
    req.is_update = update;
    return install_build(context, req);
  }
};

TEST_F(InstallTest, FreshInstallPlacesFilesWritesTheRecordAndCleansUp) {
  Build build = publish("1.0.0", v1);
  auto result = install("1.0.0", build);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Marrowvane: Ostrel is installed");

  EXPECT_EQ(read_text(install_folder / "halvory"), "engine 1");
  EXPECT_EQ(read_text(install_folder / "data/old/legacy.pak"), "legacy");
  struct stat st;
  ASSERT_EQ(::stat((install_folder / "halvory").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  ASSERT_EQ(::stat((install_folder / "data/core.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  auto record = read_record(install_folder);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->version, "1.0.0");
  EXPECT_EQ(record->package, PackageKind::Game);
  EXPECT_EQ(record->platform, "linux");
  EXPECT_EQ(record->archive, build);
  // Eight entries, one for each file of v1; the top folder's directory entry is not counted.
  EXPECT_EQ(record->files.size(), 8u);
  EXPECT_EQ(record->files.at("halvory"), sha256_hex("engine 1"));
  EXPECT_EQ(record->files.at("config/keys.ron"), sha256_hex("keys 1"));

  // The install is saved under the game's key, and installed() reads it back below.
  EXPECT_EQ(saved_installs().at("ostrel"), install_folder);
  // Staging, the part file and the emptied work folders are gone.
  EXPECT_FALSE(fs::exists(library / ".marrowvane"));
  auto game = installed();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->record.version, "1.0.0");
}

// With no record, config/ files are judged against the build alone. One that differs stays, one
// equal to the build's copy is replaced, a file outside the player paths is overwritten, and a
// file the build does not list is left alone.
TEST_F(InstallTest, InstallOverAFolderWithoutRecordKeepsChangedPlayerFiles) {
  write_text(install_folder / "config/keys.ron", "the player's keys");
  write_text(install_folder / "config/pad.ron", "pad 1");  // same as the build
  write_text(install_folder / "halvory", "a broken engine");
  write_text(install_folder / "notes.txt", "the player's notes");
  ino_t same_before = inode_of(install_folder / "config/pad.ron");
  Build build = publish("1.0.0", v1);
  auto result = install("1.0.0", build);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_text(install_folder / "config/keys.ron"), "the player's keys");
  EXPECT_EQ(read_text(install_folder / "config/pad.ron"), "pad 1");
  EXPECT_NE(inode_of(install_folder / "config/pad.ron"), same_before);  // replaced by the build's copy
  EXPECT_EQ(read_text(install_folder / "halvory"), "engine 1");
  EXPECT_EQ(read_text(install_folder / "notes.txt"), "the player's notes");
  // The record lists the build's hash even for the kept file.
  EXPECT_EQ(read_record(install_folder)->files.at("config/keys.ron"), sha256_hex("keys 1"));
}

// Each edit below exercises one update rule against the v1 record, and the trailing comments name
// the outcome expected.
TEST_F(InstallTest, UpdateKeepsThePlayersChangesAndDropsRemovedFiles) {
  Build b1 = publish("1.0.0", v1);
  ASSERT_TRUE(install("1.0.0", b1));
  Record previous = *read_record(install_folder);

  write_text(install_folder / "config/keys.ron", "edited keys");          // edited: stays
  fs::remove(install_folder / "config/pad.ron");                           // deleted: comes back new
  write_text(install_folder / "config/dropped-edited.ron", "mine now");   // dropped but edited: stays
  write_text(install_folder / "mods/my-mod/mod.ron", "a mod");             // listed by no build: stays
  write_text(install_folder / "mods/readme.txt/inside.txt", "a folder");  // the player's folder where v2 has a file
  write_text(install_folder / "tools/packer/stale", "x");                  // a folder where v2 has a file

  Build b2 = publish("1.1.0", v2);
  auto result = install("1.1.0", b2, previous);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Marrowvane: Ostrel is up to date: version 1.1.0");

  EXPECT_EQ(read_text(install_folder / "halvory"), "engine 2");
  EXPECT_EQ(read_text(install_folder / "config/settings.example.ron"), "example 2");  // untouched: replaced
  EXPECT_EQ(read_text(install_folder / "config/keys.ron"), "edited keys");
  EXPECT_EQ(read_text(install_folder / "config/pad.ron"), "pad 2");
  EXPECT_EQ(read_text(install_folder / "config/dropped-edited.ron"), "mine now");
  EXPECT_FALSE(fs::exists(install_folder / "config/dropped.ron"));
  EXPECT_FALSE(fs::exists(install_folder / "data/old"));  // removed and pruned
  EXPECT_EQ(read_text(install_folder / "mods/my-mod/mod.ron"), "a mod");
  // mods/ belongs to the player, so their folder wins where v2 has a file, and the build's readme
  // is not placed.
  EXPECT_EQ(read_text(install_folder / "mods/readme.txt/inside.txt"), "a folder");
  // tools/ is not a player path, so the stale folder there gives way to v2's file.
  EXPECT_EQ(read_text(install_folder / "tools/packer"), "packer 2");

  auto record = read_record(install_folder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.1.0");
  // keys.ron kept the player's text, yet the record holds v2's hash, so a later update still sees
  // the file as changed by the player.
  EXPECT_EQ(record->files.at("config/keys.ron"), sha256_hex("keys 2"));
  EXPECT_FALSE(record->files.contains("config/dropped.ron"));
}

// Updating to a build with no files removes the only file, prunes its emptied folder and leaves an
// empty record.
TEST_F(InstallTest, DroppedFilesLeaveNoEmptyInstallFolder) {
  Build b1 = publish("1.0.0", {file_entry("only/a", "a")});
  ASSERT_TRUE(install("1.0.0", b1));
  Record previous = *read_record(install_folder);
  Build b2 = publish("2.0.0", {});
  auto result = install("2.0.0", b2, previous);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(fs::exists(install_folder / "only"));
  auto record = read_record(install_folder);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->files.empty());
}

TEST_F(InstallTest, LinksInTheInstallFolderAreReplacedNeverFollowed) {
  fs::create_directories(install_folder);
  // outside holds one file. Links stand in for a build folder, a build file and the player's
  // config folder. The first two are replaced by real entries, nothing is written through any
  // link, and so the build's config files never land in outside.
  fs::create_directory_symlink(outside, install_folder / "data");              // a folder of the build
  fs::create_symlink(outside / "precious.txt", install_folder / "halvory");   // a file of the build
  fs::create_directory_symlink(outside, install_folder / "config");            // the player's folder
  Build build = publish("1.0.0", v1);
  auto result = install("1.0.0", build);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_text(outside / "precious.txt"), "the player's own file");
  EXPECT_EQ(testing::tree_of(outside).size(), 1u);  // nothing was written through a link
  EXPECT_FALSE(fs::is_symlink(install_folder / "data"));
  EXPECT_EQ(read_text(install_folder / "data/core.pak"), "core 1");
  EXPECT_FALSE(fs::is_symlink(install_folder / "halvory"));
  EXPECT_EQ(read_text(install_folder / "halvory"), "engine 1");
  // The player's linked config folder stays as it is.
  EXPECT_TRUE(fs::is_symlink(install_folder / "config"));
}

TEST_F(InstallTest, ZipBuildsInstallToo) {
  // The third argument publishes a zip. Its pkg/ top folder is stripped, and the record counts the
  // two files.
  Build build = publish("1.0.0", {file_entry("pkg/halvory", "zip engine", 0755), file_entry("pkg/a/b", "b")}, true);
  auto result = install("1.0.0", build);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_text(install_folder / "halvory"), "zip engine");
  EXPECT_EQ(read_record(install_folder)->files.size(), 2u);
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A zip made on MS-DOS or Windows has no execute bits: the engine and its mod
// manager still have to start, and no other file gains a bit.
TEST_F(InstallTest, ZipBuildsWithoutExecuteBitsGetRunnablePrograms) {
  // For each host type, the engine and the mod manager come out as 0755 while other files gain no
  // execute bit. The update keeps that mode on the replaced engine and removes the mod manager,
  // which the next build lacks.
  for (auto zip : {Zip::MsDos, Zip::Unix}) {
    SCOPED_TRACE(zip == Zip::MsDos ? "MS-DOS host" : "Unix host, mode 0644");
    fs::remove_all(install_folder);
    Build build = publish("1.0.0", {file_entry("pkg/halvory", "engine 1"), file_entry("pkg/halvory-mod-manager", "mm 1"),
                                    file_entry("pkg/tools/packer", "packer 1"), file_entry("pkg/data/core.pak", "core 1")},
                          zip);
    auto installed = install("1.0.0", build);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(mode_of(install_folder / "halvory"), 0755u);
    EXPECT_EQ(mode_of(install_folder / "halvory-mod-manager"), 0755u);
    EXPECT_EQ(mode_of(install_folder / "tools/packer") & 0111, 0u);
    EXPECT_EQ(mode_of(install_folder / "data/core.pak") & 0111, 0u);
    // The record is what the archive held: modes are no part of it.
    EXPECT_EQ(read_record(install_folder)->files.at("halvory"), sha256_hex("engine 1"));

    Build next = publish("1.1.0", {file_entry("pkg/halvory", "engine 2"), file_entry("pkg/data/core.pak", "core 2")}, zip);
    auto updated = install("1.1.0", next, *read_record(install_folder));
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(read_text(install_folder / "halvory"), "engine 2");
    EXPECT_EQ(mode_of(install_folder / "halvory"), 0755u);
    EXPECT_FALSE(fs::exists(install_folder / "halvory-mod-manager"));
  }
}

TEST_F(InstallTest, AProgramWithAnExecuteBitKeepsItsMode) {
  // An archive mode with only the owner's execute bit still gives every execute bit, and a plain
  // file comes out as 0644.
  Build build = publish("1.0.0", {file_entry("pkg/halvory", "engine", 0700), file_entry("pkg/data/core.pak", "core")});
  auto installed = install("1.0.0", build);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(mode_of(install_folder / "halvory") & 0111, 0111u);  // unpacking gives any executable 0755
  EXPECT_EQ(mode_of(install_folder / "data/core.pak"), 0644u);
}

// The archive is installed, and its record keeps the Build's digest as given.
TEST_F(InstallTest, AnEmptyDigestInstallsWithoutComparing) {
  Build build = publish("1.0.0", v1);
  build.sha256 = "";
  auto result = install("1.0.0", build);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_text(install_folder / "halvory"), "engine 1");
  EXPECT_EQ(read_record(install_folder)->archive.sha256, "");
}

TEST_F(InstallTest, ADamagedDownloadLeavesTheInstallFolderUntouched) {
  Build build = publish("1.0.0", v1);
  // The digest no longer matches the archive. The failure comes before the install folder exists,
  // the staging folder is gone, and no install is saved.
  build.sha256 = std::string(64, '0');
  auto result = install("1.0.0", build);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the download is damaged (its SHA-256 does not match); try again");
  EXPECT_FALSE(fs::exists(install_folder));
  EXPECT_FALSE(fs::exists(library / ".marrowvane/staging-ostrel"));
  EXPECT_TRUE(saved_installs().empty());
}

TEST_F(InstallTest, ABadArchiveFailsAndKeepsThePartFileForTheNextAttempt) {
  // An archive holding a symbolic link fails while unpacking into staging. The staging folder is
  // removed, but the downloaded part file stays for the next attempt.
  Build build = publish("1.0.0", {file_entry("a", "a"), testing::symlink_entry("evil", "/")});
  auto plan = plan_for("1.0.0", build);
  auto result = install("1.0.0", build);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), (plan.staging / "evil").string() +
                                       " is a symbolic link, which this platform's builds should not have");
  EXPECT_FALSE(fs::exists(plan.staging));
  EXPECT_TRUE(fs::exists(plan.part));
  EXPECT_FALSE(fs::exists(install_folder));
}

// Four runs with events cleared in between, so each shows exactly one toast: a cancel set before
// the job starts, a cancel set after unpacking, a clean install, and an update with a bad digest.
TEST_F(InstallTest, WorkerEndsWithOneToastAndCancelOnlyCountsBeforeInstalling) {
  Build build = publish("1.0.0", v1);
  {
    auto context = begin(JobKind::Installing, "Installing");
    // Cancel is set before run_job, so the job ends with a Cancelled toast and the install folder
    // is never created.
    context.cancel->store(true);
    run_job(std::move(context), JobKind::Installing, install_job(request("1.0.0", build)));
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], R"({"message":"Cancelled","error":false})");
    EXPECT_FALSE(fs::exists(install_folder));
  }
  app->clear_events();
  {
    // A cancel during "Installing" changes nothing.
    auto context = begin(JobKind::Installing, "Installing");
    auto plan = plan_for("1.0.0", build);
    auto unpacked = download_and_unpack(plan, context);
    ASSERT_TRUE(unpacked) << unpacked.error().text();
    context.cancel->store(true);
    // The flag is already set here, yet install_unpacked finishes the install and marks the
    // context not cancellable.
    auto done = install_unpacked(context, *unpacked, request("1.0.0", build));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(context.not_cancellable);
    EXPECT_EQ(read_text(install_folder / "halvory"), "engine 1");
  }
  app->clear_events();
  {
    fs::remove_all(install_folder);
    auto context = begin(JobKind::Installing, "Installing");
    run_job(std::move(context), JobKind::Installing, install_job(request("1.0.0", build)));
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], R"({"message":"Marrowvane: Ostrel is installed","error":false})");
    // After the job, the game's job slot is cleared and its installed state is set.
    auto launcher = lock_launcher(*app);
    EXPECT_FALSE(launcher->games[0].job);
    ASSERT_TRUE(launcher->games[0].installed);
  }
  app->clear_events();
  {
    Build broken = build;
    // A digest that differs from the archive's makes the download fail. The toast prefixes the
    // job's label to the error.
    broken.sha256 = std::string(64, 'f');
    auto context = begin(JobKind::Updating, "Updating");
    run_job(std::move(context), JobKind::Updating, install_job(request("1.0.0", broken)));
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              R"({"message":"Updating failed: the download is damaged (its SHA-256 does not match); try again","error":true})");
  }
}

// --- the file rules install relies on ---------------------------------------------

TEST(FileRules, UserPathsAndKeepingTheirFiles) {
  // is_user_path accepts only paths strictly below config/ or mods/, spelled in lower case at the
  // top level; the folder itself and the same names nested elsewhere do not count.
  EXPECT_TRUE(is_user_path("config/a"));
  EXPECT_TRUE(is_user_path("mods/x/y"));
  EXPECT_FALSE(is_user_path("config"));
  EXPECT_FALSE(is_user_path("Config/a"));
  EXPECT_FALSE(is_user_path("data/config/a"));

  testing::TempDir dir;
  write_text(dir / "config/a", "changed");
  write_text(dir / "config/same", "new");
  write_text(dir / "bin/x", "changed");
  Record previous;
  previous.files["config/a"] = sha256_hex("old");
  previous.files["config/old"] = sha256_hex("old");
  write_text(dir / "config/old", "old");
  // Arguments are the root, the relative path, the previous record or null, and the new build's
  // hash if known. config/a exists and differs from both the recorded "old" and the new "new", so
  // it is kept; with no record and no new hash, existing is enough.
  EXPECT_TRUE(keep_user_file(dir.path(), "config/a", &previous, sha256_hex("new")));
  EXPECT_TRUE(keep_user_file(dir.path(), "config/a", nullptr, std::nullopt));
  EXPECT_FALSE(keep_user_file(dir.path(), "config/same", nullptr, sha256_hex("new")));
  // config/old still matches its recorded hash, so the player never changed it and it is replaced.
  // A missing file has nothing to keep, and bin/x is not a player path.
  EXPECT_FALSE(keep_user_file(dir.path(), "config/old", &previous, sha256_hex("new")));
  EXPECT_FALSE(keep_user_file(dir.path(), "config/missing", nullptr, std::nullopt));
  EXPECT_FALSE(keep_user_file(dir.path(), "bin/x", nullptr, sha256_hex("new")));
}

TEST(FileRules, PlaceFileRefusesPathsThatLeaveTheRoot) {
  testing::TempDir dir;
  write_text(dir / "staged", "x");
  fs::create_directories(dir / "root");
  // Each bad relative path is refused: one that climbs out, an absolute one, an empty one, one
  // with an empty segment, and one with a backslash. The staged file stays where it was, and
  // nothing appears beside the root.
  for (std::string bad : {"../escape", "/abs", "a/../../b", "", "a//b", "a\\b"}) {
    auto placed = place_file(dir / "staged", dir / "root", bad);
    EXPECT_FALSE(placed) << bad;
  }
  EXPECT_TRUE(fs::exists(dir / "staged"));
  EXPECT_FALSE(fs::exists(dir / "escape"));
}

// The install folder's `.marrowvane` holds the launcher's own files: a
// release that brings anything there is refused before the install folder
// changes, as a first install, an update or a repair, and the install record
// and the engine-settings lock go on working.
TEST_F(InstallTest, AReleaseNeverReachesIntoTheLaunchersOwnFolder) {
  struct Kind {
    std::string name;
    std::string entry;  // below the archive's top folder
  };
  // Three ways an entry can reach into .marrowvane: a file in the folder's place, an install
  // record of its own, or a folder where the settings lock goes.
  const std::vector<Kind> kinds = {
      {"a file in the folder's place", ".marrowvane"},
      {"an install record of its own", ".marrowvane/install.json"},
      {"a folder in the settings lock's place", ".marrowvane/settings.ron.lock/held"},
  };
  enum class Operation { Install, Update, Repair };
  const std::vector<std::pair<Operation, std::string>> operations = {
      {Operation::Install, "first install"}, {Operation::Update, "update"}, {Operation::Repair, "repair"}};
  const std::string settings = "(\n    mods: [],\n)\n";
  for (const auto& [operation, operation_name] : operations) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(operation_name + ", " + kind.name);
      fs::remove_all(install_folder);
      fs::remove_all(library / ".marrowvane");  // the last case's part file
      app->clear_events();
      std::optional<Record> previous;
      if (operation != Operation::Install) {
        ASSERT_TRUE(install("1.0.0", publish("1.0.0", v1)));
        previous = *read_record(install_folder);
      }
      // A settings file is written so that the closing mods-list edit has something to change. For
      // repair, a file is also corrupted so that verify_install has real work to do.
      write_text(settings_ron_path(install_folder), settings);
      if (operation == Operation::Repair) write_text(install_folder / "data/core.pak", "corrupted");

      // Repair re-checks v1 at its own version, while install and update bring v2 as 1.1.0. The
      // extra entry sits under the same top folder, so after stripping it lands in .marrowvane.
      const std::string version = operation == Operation::Repair ? "1.0.0" : "1.1.0";
      const std::string top = "halvory-" + version + "/";
      auto entries = operation == Operation::Repair ? v1 : v2;
      entries.push_back(file_entry(top + kind.entry, R"({"version": "9.9.9"})"));
      Build build = publish(version, entries);
      // Snapshots taken before the run; the refused release must leave both unchanged.
      const auto before = testing::tree_of(install_folder);
      const auto installs_before = saved_installs();

      // Starts as a failure, so a branch that never ran could not pass.
      Result<std::string> result = fail("not run");
      if (operation == Operation::Repair) {
        auto context = begin(JobKind::Verifying, "Checking files");
        result = verify_install(context, VerifyRequest{plan_for(version, build), install_folder, *previous});
      } else {
        result = install(version, build, previous);
      }
      // Comparing either the value or the error text means an unexpected success shows its message
      // in the failure output.
      EXPECT_EQ(result ? *result : result.error().text(),
                fmt::format("cannot unpack {}: the entry {} would replace the launcher's own files in .marrowvane",
                            plan_for(version, build).part.string(), top + kind.entry));
      EXPECT_EQ(testing::tree_of(install_folder), before);
      EXPECT_EQ(saved_installs(), installs_before);
      auto game = installed();
      // A previous install stays recorded exactly as before, and a first install leaves none.
      EXPECT_EQ(game.has_value(), previous.has_value());
      if (game) {
        EXPECT_EQ(game->record, *previous);
      }

      // The mods list can still be stored and read back through the settings lock after the
      // refused release.
      const std::vector<std::string> mods = {"a-mod"};
      auto edited = store_mods_list(install_folder, mods);
      EXPECT_TRUE(edited) << edited.error().text();
      EXPECT_EQ(read_enabled_mods(install_folder).value_or(std::vector<std::string>{}), mods);
    }
  }
}

}  // namespace
}  // namespace mv
