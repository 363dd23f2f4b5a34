// Crash safety of install and update: the installing process is killed with
// SIGKILL at several points, the install is run again, and the result must
// equal an install that was never interrupted, with the player's config/ and
// mods/ files untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

#include "common/killing_app.h"
#include "releases/install.h"
#include "releases/release_fixture.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::file_entry;
using testing::read_text;
using testing::write_text;

using testing::KillingApp;

// name appears only in SCOPED_TRACE and failure messages; label, nth and at go unchanged to
// KillingApp, and label also decides which on-disk state install_killed expects once the child is
// dead.
struct KillPoint {
  std::string name;
  std::string label;
  int nth;
  std::optional<float> at;
};

// Every byte is the low 8 bits of one mt19937 draw from the given seed, so the same seed always
// gives the same content, and the reference update and each killed update publish identical
// builds.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

class CrashTest : public testing::ReleaseFixture {
 protected:
  std::vector<testing::ArchiveEntry> v1, v2;
  Build b1, b2;

  void SetUp() override {
    ReleaseFixture::SetUp();
    // old.pak ships only in 1.0, so comparing trees also shows whether a resumed update ends
    // without it exactly as the uninterrupted one does; config/ and mods/ files ship in both
    // versions, which is what makes the player-file checks meaningful.
    v1 = {file_entry("halvory-1.0/halvory", "engine 1", 0755), file_entry("halvory-1.0/data/big.pak", noise(600000, 1)),
          file_entry("halvory-1.0/data/old.pak", "old"), file_entry("halvory-1.0/config/keys.ron", "keys 1"),
          file_entry("halvory-1.0/config/pad.ron", "pad 1"), file_entry("halvory-1.0/mods/readme.txt", "readme 1")};
    v2 = {file_entry("halvory-1.1/halvory", "engine 2", 0755), file_entry("halvory-1.1/data/big.pak", noise(900000, 2)),
          file_entry("halvory-1.1/config/keys.ron", "keys 2"), file_entry("halvory-1.1/config/pad.ron", "pad 2"),
          file_entry("halvory-1.1/mods/readme.txt", "readme 2")};
    // Twelve 20000-byte parts seeded 100 to 111 give the 1.1 build many more entries than 1.0, so
    // unpacking and placing the update take more steps for a kill to fall between.
    for (int i = 0; i < 12; i++) {
      v2.push_back(file_entry(fmt::format("halvory-1.1/data/part{:02}.pak", i), noise(20000, 100 + i)));
    }
    b1 = publish("1.0", v1);
    b2 = publish("1.1", v2);
  }

  // A previous record is what marks the request as an update, so fresh installs pass nullopt and
  // updates pass the record read from disk.
  InstallRequest request(const std::string& version, const Build& build, std::optional<Record> previous) {
    bool update = previous.has_value();
    return InstallRequest{plan_for(version, build), install_folder, version, std::move(previous), "Marrowvane: Ostrel",
                          PackageKind::Game, update};
  }

  // Installs in this process; the job goes through the fixture's app.
  void install_here(const std::string& version, const Build& build, std::optional<Record> previous) {
    auto context = begin(JobKind::Installing, "Installing");
    auto done = install_build(context, request(version, build, std::move(previous)));
    ASSERT_TRUE(done) << done.error().text();
  }

  // Runs the install in a forked child that kills itself at `point`.
  void install_killed(const std::string& version, const Build& build, std::optional<Record> previous,
                      const KillPoint& point) {
    // The request is built before fork so that parent and child use the same plan.part and
    // plan.staging paths, which the parent inspects after the kill.
    InstallRequest req = request(version, build, std::move(previous));
    Launcher copy;
    {
      auto launcher = lock_launcher(*app);
      copy = *launcher;
    }
    // The guard's scope has closed, so the parent holds no launcher lock while the child runs.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only by being killed or through _exit, so it never returns into the test
    // body or runs the fixture's teardown in the forked copy.
    if (child == 0) {
      auto killer = std::make_shared<KillingApp>(root.path(), point.label, point.nth, point.at);
      killer->install(std::move(copy));
      JobContext context;
      {
        auto launcher = lock_launcher(*killer);
        context = begin_job(*launcher, killer, 0, JobKind::Updating, "Updating", true);
      }
      (void)install_build(context, req);
      ::_exit(0);  // the kill point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit means install_build finished without reaching the kill point, which fails
    // this point.
    ASSERT_TRUE(WIFSIGNALED(status)) << point.name << ": the child was not killed (status " << status << ")";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The kill left the work where the point says.
    std::error_code ec;
    // With an error_code, file_size returns the largest uintmax_t for a missing file, so a missing
    // part file fails these checks instead of throwing. Killed while downloading, the part file is
    // non-empty but short; at any later label the download had finished and the file has the full
    // build size.
    if (point.label == "Downloading") {
      auto size = fs::file_size(req.plan.part, ec);
      EXPECT_GT(size, 0u);
      EXPECT_LT(size, build.size);
    } else {
      EXPECT_EQ(fs::file_size(req.plan.part, ec), build.size);
    }
    // Staging exists only once unpacking has begun, so it should exist for the Unpacking and
    // Installing labels and for no earlier one.
    EXPECT_EQ(fs::exists(req.plan.staging), point.label == "Unpacking" || point.label == "Installing");
  }

  // One change edits a file that both builds ship, the other adds a file no build contains.
  void player_changes() {
    write_text(install_folder / "config/keys.ron", "the player's keys");
    write_text(install_folder / "mods/my-mod/mod.ron", "the player's mod");
  }

  void check_player_files() {
    EXPECT_EQ(read_text(install_folder / "config/keys.ron"), "the player's keys");
    EXPECT_EQ(read_text(install_folder / "mods/my-mod/mod.ron"), "the player's mod");
  }

  // The library folder, the in-memory install list and the saved settings are all cleared, so each
  // kill point starts from nothing.
  void wipe() {
    fs::remove_all(library);
    auto launcher = lock_launcher(*app);
    launcher->settings.installs.clear();
    fs::remove(launcher->settings_path);
  }

  // Returned as an optional so it compares directly with EXPECT_EQ and can be passed on as the
  // previous record.
  std::optional<Record> record_on_disk() {
    auto record = read_record(install_folder);
    if (!record) return std::nullopt;
    return *record;
  }
};

// The last two points share the Installing label and differ only in the fractional position handed
// to KillingApp.
const std::vector<KillPoint> kPoints = {
    {"mid-download", "Downloading", 3, std::nullopt},
    {"while checking the download", "Checking the download", 2, std::nullopt},
    {"mid-unpack", "Unpacking", 4, std::nullopt},
    {"mid-placement", "Installing", 1, 0.5f},
    {"before the record", "Installing", 1, 1.0f},
};

// The reference follows the same steps as each loop pass below: install 1.0, player edits, update
// to 1.1.
TEST_F(CrashTest, AnUpdateKilledAnywhereEndsLikeACleanOneWhenRunAgain) {
  // The reference: an update that was never interrupted.
  install_here("1.0", b1, std::nullopt);
  player_changes();
  install_here("1.1", b2, record_on_disk());
  auto clean_tree = testing::tree_of(install_folder);
  auto clean_record = record_on_disk();
  ASSERT_TRUE(clean_record);
  ASSERT_EQ(clean_record->version, "1.1");
  check_player_files();

  for (const auto& point : kPoints) {
    SCOPED_TRACE(point.name);
    wipe();
    install_here("1.0", b1, std::nullopt);
    player_changes();
    auto before = record_on_disk();
    install_killed("1.1", b2, before, point);
    // Killed before the record: the game still counts as the old version.
    EXPECT_EQ(record_on_disk(), before);
    check_player_files();
    // The check above made the record equal to before, so this run is again an update from 1.0.
    install_here("1.1", b2, record_on_disk());
    EXPECT_EQ(testing::tree_of(install_folder), clean_tree);
    EXPECT_EQ(record_on_disk(), clean_record);
    // Nothing of the work folder may remain: the rerun must clean up what the killed run left.
    EXPECT_FALSE(fs::exists(library / ".marrowvane"));
    EXPECT_EQ(saved_installs().at("ostrel"), install_folder);
    check_player_files();
  }
}

TEST_F(CrashTest, AFreshInstallKilledMidPlacementEndsLikeACleanOne) {
  install_here("1.1", b2, std::nullopt);
  auto clean_tree = testing::tree_of(install_folder);
  auto clean_record = record_on_disk();
  // Only the mid-download and mid-placement points are used for a fresh install.
  for (const auto& point : {kPoints[0], kPoints[3]}) {
    SCOPED_TRACE(point.name);
    wipe();
    install_killed("1.1", b2, std::nullopt, point);
    EXPECT_FALSE(record_on_disk());
    EXPECT_TRUE(saved_installs().empty());
    // record_on_disk() was just shown to be empty, so this rerun is a fresh install.
    install_here("1.1", b2, record_on_disk());
    EXPECT_EQ(testing::tree_of(install_folder), clean_tree);
    EXPECT_EQ(record_on_disk(), clean_record);
    EXPECT_FALSE(fs::exists(library / ".marrowvane"));
  }
}

}  // namespace
}  // namespace mv
