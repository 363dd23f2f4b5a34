/*
 * Tests the install check and repair: a fixture publishes a build, installs it and reads back its
 * record, then each test damages the install folder and runs verify_install, find_damage or a
 * verify job. The tests check the result text, how many downloads reached the server, what was
 * rewritten and what was left untouched. The cases are refused hashing threads, config files the
 * player may change, links and FIFOs standing where files should be, a republished download with
 * other content, cancelling, restoring execute bits for zips made without modes, an empty record,
 * and how record_hash treats each kind of path.
 */
#include "releases/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <system_error>
#include <thread>

#include "common/fifo_trap.h"
#include "releases/file_rules.h"
#include "releases/install.h"
#include "releases/release_fixture.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::file_entry;
using testing::read_text;
using testing::write_text;

class VerifyTest : public testing::ReleaseFixture {
 protected:
  // The build the install came from; one test republishes it under the same version to change what
  // a repair downloads.
  Build build;
  // The record as read back after install; verify compares the folder against it.
  Record record;

  void SetUp() override {
    ReleaseFixture::SetUp();
    // Six files, two of them executable, so an intact check reports "All 6 files are intact".
    build = publish("1.0.0", {
                                 file_entry("halvory-1.0.0/halvory", "engine", 0755),
                                 file_entry("halvory-1.0.0/data/core.pak", "core"),
                                 file_entry("halvory-1.0.0/data/music.pak", "music"),
                                 file_entry("halvory-1.0.0/bin/helper", "helper", 0755),
                                 file_entry("halvory-1.0.0/config/keys.ron", "keys"),
                                 file_entry("halvory-1.0.0/config/pad.ron", "pad"),
                             });
    auto context = begin(JobKind::Installing, "Installing");
    InstallRequest request{plan_for("1.0.0", build), install_folder, "1.0.0", std::nullopt, "Marrowvane: Ostrel",
                           PackageKind::Game, false};
    auto installed = install_build(context, request);
    // An ASSERT in SetUp stops the test before any check runs on a failed install.
    ASSERT_TRUE(installed) << installed.error().text();
    // Read after install so the record holds exactly what install_build wrote.
    record = *read_record(install_folder);
  }

  // Each call starts a fresh Verifying job, so a test can verify twice in a row.
  Result<std::string> verify() {
    auto context = begin(JobKind::Verifying, "Checking files");
    return verify_install(context, VerifyRequest{plan_for("1.0.0", build), install_folder, record});
  }
};

TEST_F(VerifyTest, AnIntactInstallDownloadsNothing) {
  // Clears the install's own downloads so only requests made by the check are counted.
  server.clear_requests();
  auto result = verify();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "All 6 files are intact");
  EXPECT_TRUE(server.requests().empty());
}

// The system may refuse a thread at any time (limits, memory): the check
// then runs on fewer threads, or on the job's own, and finds the same damage.
TEST_F(VerifyTest, RefusedHashingThreadsMeanFewerThreadsNeverAnEnd) {
  // Two kinds of damage: changed content and a missing file.
  write_text(install_folder / "data/core.pak", "corrupted");
  fs::remove(install_folder / "halvory");
  struct Case {
    const char* name;
    size_t allowed;  // threads started before the system refuses
    bool throws;     // refused by throwing, else by a thread that is not joinable
  };
  for (const Case& c : {Case{"first starts, the rest throw", 1, true}, Case{"every start throws", 0, true},
                        Case{"two start, then no thread", 2, false}, Case{"no thread at all", 0, false}}) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    // Counts every start attempt; once calls reaches c.allowed it refuses. For example, with
    // allowed 2 and throws false, calls 0 and 1 start real threads and call 2 returns a
    // default-constructed thread, which is not joinable.
    ThreadStarter start = [&](std::function<void()> body) {
      if (calls++ >= c.allowed) {
        if (c.throws) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread();
      }
      return std::thread(std::move(body));
    };
    auto context = begin(JobKind::Verifying, "Checking files");
    auto damaged = find_damage(context, install_folder, record, start);
    ASSERT_TRUE(damaged) << damaged.error().text();
    // The same two paths must be found however many threads were refused.
    EXPECT_EQ(*damaged, (std::vector<std::string>{"data/core.pak", "halvory"}));
    // Even with allowed 0 at least one start is attempted before the check falls back.
    EXPECT_GE(calls, 1u);
  }
}

TEST_F(VerifyTest, AChangedConfigFileIsNotDamageButADeletedOneIs) {
  // A changed config file is not counted; only the deleted pad.ron is restored, and the player's
  // keys.ron keeps its text.
  write_text(install_folder / "config/keys.ron", "the player's keys");
  fs::remove(install_folder / "config/pad.ron");
  auto result = verify();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Repaired 1 file");
  EXPECT_EQ(read_text(install_folder / "config/keys.ron"), "the player's keys");
  EXPECT_EQ(read_text(install_folder / "config/pad.ron"), "pad");
}

TEST_F(VerifyTest, RepairsDamageIncludingAFileReplacedByALink) {
  write_text(install_folder / "data/core.pak", "corrupted");
  fs::remove(install_folder / "data/music.pak");
  fs::remove(install_folder / "halvory");
  // The link points outside the install; repair must replace the link itself and never write
  // through it.
  fs::create_symlink(outside / "precious.txt", install_folder / "halvory");
  // A folder of the build replaced by a link to a folder holding a same-named file.
  write_text(outside / "helper", "helper");
  fs::remove_all(install_folder / "bin");
  // bin/helper reached through this link has the right content, yet it still counts as one of the
  // four damaged files because the path now passes through a link.
  fs::create_directory_symlink(outside, install_folder / "bin");
  auto before = testing::tree_of(install_folder);
  server.clear_requests();

  auto result = verify();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Repaired 4 files");
  // All four damaged files come from a single download.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_text(install_folder / "data/core.pak"), "core");
  EXPECT_EQ(read_text(install_folder / "data/music.pak"), "music");
  EXPECT_FALSE(fs::is_symlink(install_folder / "halvory"));
  EXPECT_EQ(read_text(install_folder / "halvory"), "engine");
  EXPECT_FALSE(fs::is_symlink(install_folder / "bin"));
  EXPECT_EQ(read_text(install_folder / "bin/helper"), "helper");
  // The links' targets are untouched.
  EXPECT_EQ(read_text(outside / "precious.txt"), "the player's own file");
  EXPECT_EQ(read_text(outside / "helper"), "helper");
  // The record stays, the part file and the work folder are gone.
  EXPECT_EQ(*read_record(install_folder), record);
  // The work folder under the library is removed once the repair is done.
  EXPECT_FALSE(fs::exists(library / ".marrowvane"));
  // A second verify finds nothing.
  auto again = verify();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, "All 6 files are intact");
}

// A FIFO in place of a recorded file is damage, found at once: the check
// never waits at it for a writer.
TEST_F(VerifyTest, AFifoInPlaceOfARecordedFileIsDamage) {
  fs::remove(install_folder / "data/core.pak");
  testing::FifoTrap trap(install_folder / "data/core.pak");
  // A non-regular file gives an error instead of a hash, and verify treats that error as damage
  // rather than failing.
  auto hash = record_hash_in(install_folder, "data/core.pak");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text(),
            fmt::format("cannot read {}: it is not a regular file", (install_folder / "data/core.pak").string()));
  auto result = verify();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Repaired 1 file");
  EXPECT_EQ(read_text(install_folder / "data/core.pak"), "core");
  // The trap was never sprung, so the check did not block on the FIFO.
  EXPECT_FALSE(trap.sprung());
}

TEST_F(VerifyTest, UndamagedFilesAreNotTouchedByARepair) {
  write_text(install_folder / "data/core.pak", "corrupted");
  // Timestamp and inode taken before the check: if both are unchanged afterwards, music.pak was
  // neither rewritten nor replaced.
  auto untouched = fs::last_write_time(install_folder / "data/music.pak");
  struct stat st;
  ::stat((install_folder / "data/music.pak").c_str(), &st);
  ino_t inode = st.st_ino;
  ASSERT_TRUE(verify());
  ::stat((install_folder / "data/music.pak").c_str(), &st);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(fs::last_write_time(install_folder / "data/music.pak"), untouched);
}

TEST_F(VerifyTest, ADownloadThatIsNotTheInstalledVersionFails) {
  write_text(install_folder / "data/core.pak", "corrupted");
  fs::remove(install_folder / "data/music.pak");
  // The same archive name and version now holds other content.
  build = publish("1.0.0", {file_entry("halvory-1.0.0/data/core.pak", "core"),
                            file_entry("halvory-1.0.0/data/music.pak", "other music")});
  auto result = verify();
  ASSERT_FALSE(result);
  // A download whose content differs from the record fails the whole check with the file named.
  EXPECT_EQ(result.error().text(), "data/music.pak in the download is not the installed version's");
  // core.pak still matches the record, so it was restored before the mismatch on music.pak stopped
  // the repair.
  EXPECT_EQ(read_text(install_folder / "data/core.pak"), "core");  // repaired before the failure
  // The staging folder is removed even when the repair fails.
  EXPECT_FALSE(fs::exists(library / ".marrowvane/staging-ostrel"));
}

TEST_F(VerifyTest, TheWorkerToastsAndACancelDuringTheCheckChangesNothing) {
  write_text(install_folder / "data/core.pak", "corrupted");
  {
    auto context = begin(JobKind::Verifying, "Checking files");
    // Cancelled before the job runs: the only toast is "Cancelled" and the corrupted file stays as
    // it was.
    context.cancel->store(true);
    run_job(std::move(context), JobKind::Verifying,
            verify_job(VerifyRequest{plan_for("1.0.0", build), install_folder, record}));
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0], R"({"message":"Cancelled","error":false})");
    EXPECT_EQ(read_text(install_folder / "data/core.pak"), "corrupted");
  }
  // Clears the first run's toast so the second run's count starts from zero.
  app->clear_events();
  {
    auto context = begin(JobKind::Verifying, "Checking files");
    run_job(std::move(context), JobKind::Verifying,
            verify_job(VerifyRequest{plan_for("1.0.0", build), install_folder, record}));
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0], R"({"message":"Repaired 1 file","error":false})");
  }
}

// An install from a zip without execute bits (made on MS-DOS or Windows, or
// by an earlier launcher that kept the zip's modes): verify and repair give
// the engine's programs their execute bits and change nothing else.
class VerifyModesTest : public testing::ReleaseFixture {
 protected:
  // Published with Zip::MsDos so the archive carries no execute bits, and its files sit under a
  // pkg/ prefix.
  Build build;
  void SetUp() override {
    ReleaseFixture::SetUp();
    build = publish("1.0.0",
                    {file_entry("pkg/halvory", "engine"), file_entry("pkg/halvory-mod-manager", "mm"),
                     file_entry("pkg/data/core.pak", "core")},
                    Zip::MsDos);
  }
  // Uses lstat so a link reports its own mode; masking with 07777 keeps only the permission,
  // setuid, setgid and sticky bits.
  mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Installs, applies the given damage, then verifies against a freshly read record. EXPECT is
  // used in place of ASSERT because gtest's ASSERT macros only work in functions that return void.
  Result<std::string> install_then_verify(const std::function<void()>& damage) {
    auto context = begin(JobKind::Installing, "Installing");
    InstallRequest request{plan_for("1.0.0", build), install_folder, "1.0.0", std::nullopt, "Marrowvane: Ostrel",
                           PackageKind::Game, false};
    auto installed = install_build(context, request);
    EXPECT_TRUE(installed) << installed.error().text();
    damage();
    auto verifying = begin(JobKind::Verifying, "Checking files");
    return verify_install(verifying, VerifyRequest{plan_for("1.0.0", build), install_folder, *read_record(install_folder)});
  }
};

TEST_F(VerifyModesTest, AnIntactInstallGetsItsProgramsExecutable) {
  auto result = install_then_verify([&] {
    // Both programs lose their execute bits; verify still reports them intact and brings both back
    // to 0755, while core.pak stays at 0644.
    fs::permissions(install_folder / "halvory", fs::perms(0644));
    fs::permissions(install_folder / "halvory-mod-manager", fs::perms(0600));
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "All 3 files are intact");
  EXPECT_EQ(mode_of(install_folder / "halvory"), 0755u);
  EXPECT_EQ(mode_of(install_folder / "halvory-mod-manager"), 0755u);
  EXPECT_EQ(mode_of(install_folder / "data/core.pak"), 0644u);
}

TEST_F(VerifyModesTest, ARepairedProgramIsExecutable) {
  auto result = install_then_verify([&] {
    fs::remove(install_folder / "halvory");
    write_text(install_folder / "halvory-mod-manager", "damaged");
    // The mod manager gets both changed content and a narrowed mode; after repair both programs
    // are 0755 again.
    fs::permissions(install_folder / "halvory-mod-manager", fs::perms(0640));
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "Repaired 2 files");
  EXPECT_EQ(read_text(install_folder / "halvory"), "engine");
  EXPECT_EQ(mode_of(install_folder / "halvory"), 0755u);
  EXPECT_EQ(mode_of(install_folder / "halvory-mod-manager"), 0755u);
  EXPECT_EQ(mode_of(install_folder / "data/core.pak"), 0644u);
}

TEST(VerifyEmpty, AnEmptyRecordIsIntactWithoutReports) {
  testing::TempDir dir;
  auto app = std::make_shared<testing::FakeApp>(dir.path());
  Launcher launcher;
  Game game;
  game.id = "ostrel";
  launcher.games.push_back(std::move(game));
  app->install(std::move(launcher));
  JobContext context;
  {
    auto locked = lock_launcher(*app);
    // The job is begun while the launcher is locked, and the lock is released at the end of the
    // block, before verify runs.
    context = begin_job(*locked, app, 0, JobKind::Verifying, "Checking files", true);
  }
  // Clears the events from begin_job so that only the events sent by verify are checked below.
  app->clear_events();
  // A default DownloadPlan and an empty Record: there is nothing to hash or download.
  auto result = verify_install(context, VerifyRequest{DownloadPlan{}, dir / "game", Record{}});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "All 0 files are intact");
  // An empty check sends no progress events at all.
  EXPECT_TRUE(app->events().empty());
}

// --- hash entries --------------------------------------------------------------

TEST(HashEntry, FilesLinksFoldersAndMissingPaths) {
  testing::TempDir dir;
  write_text(dir / "empty", "");
  write_text(dir / "data", "data");
  fs::create_symlink("does/not/exist", dir / "dangling");
  fs::create_directories(dir / "folder");
  // An empty file gets a content hash, not an error.
  EXPECT_EQ(*record_hash(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*record_hash(dir / "data"), sha256_hex("data"));
  // A link, even a dangling one, is hashed as "link:" followed by its target text, without being
  // followed.
  EXPECT_EQ(*record_hash(dir / "dangling"), "link:does/not/exist");
  auto folder = record_hash(dir / "folder");
  ASSERT_FALSE(folder);
  // A folder error includes the path, while the missing-path error below is the bare system
  // message.
  EXPECT_EQ(folder.error().text(), "cannot read " + (dir / "folder").string() + ": Is a directory");
  auto missing = record_hash(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  // Inside a root, a link on the way is never passed through.
  fs::create_directory_symlink(dir.path(), dir / "folder/up");
  // The path runs through the link "up", so it cannot be hashed from inside the root.
  EXPECT_FALSE(record_hash_in(dir / "folder", "up/data"));
  // The link itself, as the final part of the path, is hashed by its target.
  EXPECT_EQ(*record_hash_in(dir / "folder", "up"), "link:" + dir.path().string());
  EXPECT_EQ(*record_hash_in(dir.path(), "data"), sha256_hex("data"));
  // A relative path that climbs out of the root is refused.
  EXPECT_FALSE(record_hash_in(dir.path(), "../data"));
}

}  // namespace
}  // namespace mv
