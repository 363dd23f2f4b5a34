#include "formats/settings_file.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/file_lock.h"

namespace mv {
namespace {
namespace fs = std::filesystem;

struct ReadCase {
  const char* name;
  std::string text;
  Settings expected;
};

Settings with(std::optional<fs::path> dir, OnLaunch on_launch, std::map<std::string, fs::path> installs = {}) {
  Settings s;
  s.library_dir = std::move(dir);
  s.on_launch = on_launch;
  s.installs = std::move(installs);
  return s;
}

class ReadSettingsTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettingsTest, ReadsOrFallsBackToDefaults) {
  testing::TempDir tmp;
  testing::write_text(tmp / "settings.json", GetParam().text);
  EXPECT_EQ(read_settings(tmp / "settings.json"), GetParam().expected);
}

const Settings kDefaults;

INSTANTIATE_TEST_SUITE_P(
    Files, ReadSettingsTest,
    ::testing::Values(
        ReadCase{"only_on_launch", R"({"onLaunch":"close"})", with(std::nullopt, OnLaunch::Close)},
        ReadCase{"capital_variant_loses_everything", R"({"onLaunch":"Close","installs":{"ostrel":"/g"}})", kDefaults},
        ReadCase{"variant_as_object", R"({"onLaunch":{"keep-open":null}})", with(std::nullopt, OnLaunch::KeepOpen)},
        ReadCase{"extra_nested_key", R"({"x":[[1,{"y":[]}]],"onLaunch":"close"})", with(std::nullopt, OnLaunch::Close)},
        ReadCase{"repeated_key", R"({"onLaunch":"close","onLaunch":"close"})", kDefaults},
        ReadCase{"array_form", R"(["/lib","keep-open"])", with(fs::path("/lib"), OnLaunch::KeepOpen)},
        ReadCase{"array_of_four", R"(["/lib","keep-open",{},1])", kDefaults},
        ReadCase{"null_library", R"({"libraryDir":null})", kDefaults},
        ReadCase{"number_library", R"({"libraryDir":5,"onLaunch":"close"})", kDefaults},
        ReadCase{"relative_library", R"({"libraryDir":"games"})", with(fs::path("games"), OnLaunch::Minimize)},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"onLaunch\":\"close\"}", kDefaults},
        ReadCase{"trailing_text", R"({"onLaunch":"close"} x)", kDefaults},
        ReadCase{"not_an_object", R"("close")", kDefaults},
        ReadCase{"empty", "", kDefaults},
        ReadCase{"not_utf8", "{\"libraryDir\":\"\xFF\"}", kDefaults},
        ReadCase{"installs_later_entry_wins", R"({"installs":{"ostrel":"/a","ostrel":"/b","zed":"/z"}})",
                 with(std::nullopt, OnLaunch::Minimize, {{"ostrel", "/b"}, {"zed", "/z"}})}),
    [](const auto& info) { return info.param.name; });

TEST(ReadSettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
  testing::TempDir tmp;
  EXPECT_EQ(read_settings(tmp / "none" / "settings.json"), kDefaults);
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST(FormatSettingsTest, ExactBytes) {
  EXPECT_EQ(*format_settings(kDefaults),
            "{\n  \"libraryDir\": null,\n  \"onLaunch\": \"minimize\",\n  \"installs\": {}\n}");
  Settings filled = with(fs::path("/home/p/Games \"x\""), OnLaunch::KeepOpen,
                         {{"ostrel", "/g/a\\b"}, {"alpha", "/g/\xC3\xA9"}});
  EXPECT_EQ(*format_settings(filled),
            "{\n  \"libraryDir\": \"/home/p/Games \\\"x\\\"\",\n  \"onLaunch\": \"keep-open\",\n"
            "  \"installs\": {\n    \"alpha\": \"/g/\xC3\xA9\",\n    \"ostrel\": \"/g/a\\\\b\"\n  }\n}");
}

TEST(FormatSettingsTest, RefusesPathsThatAreNotUtf8) {
  auto text = format_settings(with(fs::path("/g/\xFF"), OnLaunch::Minimize));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

TEST(SaveSettingsTest, RoundTripsAndKeepsOldFileWhenRefused) {
  testing::TempDir tmp;
  fs::path path = tmp / "cfg" / "settings.json";
  Settings s = with(fs::path("/lib"), OnLaunch::Close, {{"ostrel", "/lib/Marrowvane Ostrel"}});
  ASSERT_TRUE(save_settings_file(path, s));
  EXPECT_EQ(read_settings(path), s);
  EXPECT_FALSE(save_settings_file(path, with(fs::path("/\xFF"), OnLaunch::Minimize)));
  EXPECT_EQ(read_settings(path), s);
  // Only the settings file is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "cfg"), fs::directory_iterator()), 1);
}

struct UpdateCase {
  const char* name;
  std::optional<std::string> file;  // the file as another launcher left it; none: missing
  Settings expected;                // after this launcher turns on-launch to Close
};

class UpdateSettingsTest : public ::testing::TestWithParam<UpdateCase> {};

// This launcher read the settings at its start; since then another one may
// have installed a game. Its change keeps what the file holds now.
TEST_P(UpdateSettingsTest, StartsFromTheFileAsItIsNow) {
  testing::TempDir tmp;
  fs::path path = tmp / "cfg" / "settings.json";
  if (GetParam().file) testing::write_text(path, *GetParam().file);
  const Settings mine = with(fs::path("/lib"), OnLaunch::Minimize, {{"ostrel", "/lib/Marrowvane Ostrel"}});
  auto written = update_settings_file(path, mine, [](Settings& s) { s.on_launch = OnLaunch::Close; });
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, GetParam().expected);
  EXPECT_EQ(read_settings(path), GetParam().expected);
  EXPECT_FALSE(fs::exists(tmp / "cfg" / "settings.json.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSettingsTest,
    ::testing::Values(
        UpdateCase{"AnotherLaunchersInstallIsKept",
                   R"({"libraryDir": "/lib", "onLaunch": "minimize", "installs": {"ostrel": "/lib/Marrowvane Ostrel",
                       "varrow": "/other/Varrow"}})",
                   with(fs::path("/lib"), OnLaunch::Close,
                        {{"ostrel", "/lib/Marrowvane Ostrel"}, {"varrow", "/other/Varrow"}})},
        UpdateCase{"AnotherLaunchersUninstallIsKept",
                   R"({"libraryDir": "/lib", "onLaunch": "minimize", "installs": {}})",
                   with(fs::path("/lib"), OnLaunch::Close)},
        UpdateCase{"MissingFileStartsFromWhatThisLauncherHolds", std::nullopt,
                   with(fs::path("/lib"), OnLaunch::Close, {{"ostrel", "/lib/Marrowvane Ostrel"}})},
        UpdateCase{"DamagedFileStartsFromWhatThisLauncherHolds", std::string(R"({"libraryDir": "/lib", "inst)"),
                   with(fs::path("/lib"), OnLaunch::Close, {{"ostrel", "/lib/Marrowvane Ostrel"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSettingsTest, RefusedChangeLeavesTheFile) {
  testing::TempDir tmp;
  fs::path path = tmp / "cfg" / "settings.json";
  Settings stored = with(fs::path("/lib"), OnLaunch::KeepOpen, {{"ostrel", "/lib/Marrowvane Ostrel"}});
  ASSERT_TRUE(save_settings_file(path, stored));
  auto written = update_settings_file(path, Settings{}, [](Settings& s) { s.library_dir = fs::path("/\xFF"); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_settings(path), stored);
}

TEST(CanWriteDirTest, ProbesWithoutLeavingOrFollowingAnything) {
  testing::TempDir tmp;
  EXPECT_TRUE(can_write_dir(tmp.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  EXPECT_FALSE(can_write_dir(tmp / "missing"));
  EXPECT_FALSE(fs::exists(tmp / "missing"));

  // A file planted under the probe's name is neither truncated nor removed,
  // and a link there is not followed.
  testing::write_text(tmp / "target", "keep me");
  fs::create_symlink(tmp / "target", tmp / ".marrowvane-write-test");
  EXPECT_TRUE(can_write_dir(tmp.path()));
  EXPECT_EQ(testing::read_text(tmp / "target"), "keep me");
  EXPECT_TRUE(fs::is_symlink(tmp / ".marrowvane-write-test"));

  if (geteuid() != 0) {
    fs::create_directory(tmp / "locked");
    fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(can_write_dir(tmp / "locked"));
  }
}


// Another launcher saving at the same moment holds `settings.json.lock`:
// this save waits for it, then writes.
TEST(SaveSettings, WaitsForAnotherLaunchersSave) {
  testing::TempDir tmp;
  fs::path path = tmp.path() / "config" / "settings.json";
  fs::path lock_file = tmp.path() / "config" / "settings.json.lock";
  auto theirs = try_lock_file(lock_file, LockWait::Never);
  ASSERT_TRUE(theirs && *theirs);
  std::atomic<bool> done = false;
  Settings mine = with(std::nullopt, OnLaunch::Close, {{"ostrel", "/games/Ostrel"}});
  std::thread saver([&] {
    EXPECT_TRUE(save_settings_file(path, mine));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(path));
  theirs->reset();
  saver.join();
  EXPECT_EQ(read_settings(path), mine);
  EXPECT_FALSE(fs::exists(lock_file));
}

}  // namespace
}  // namespace mv
