/*
 * Tests reading, formatting and saving the launcher's JSON settings. read_settings() returns
 * Settings rather than an error: a missing file, or any file it cannot take whole, gives the
 * defaults. format_settings() writes exact bytes and refuses paths that are not UTF-8.
 * save_settings_file() and update_settings_file() write the file, the update re-reading it as it
 * is now and applying a change to it; save_settings_file() waits for a `.lock` file held
 * elsewhere. Before saving over a file that is there but unreadable, both keep it under an
 * `.unreadable` name, and they refuse to save when it cannot be kept.
 */
#include "formats/settings_file.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fifo_trap.h"
#include "common/temp_dir.h"
#include "support/file_lock.h"

namespace mv {
namespace {
namespace fs = std::filesystem;

// Each case's name becomes its test name through the lambda closing the suite.
struct ReadCase {
  const char* name;
  std::string text;
  Settings expected;
};

// Builds Settings from a library folder, an on-launch choice and installs; anything else stays at
// its default.
Settings with(std::optional<fs::path> dir, OnLaunch on_launch, std::map<std::string, fs::path> installs = {}) {
  Settings s;
  s.library_dir = std::move(dir);
  s.on_launch = on_launch;
  s.installs = std::move(installs);
  return s;
}

class ReadSettingsTest : public ::testing::TestWithParam<ReadCase> {};

// The whole result is compared, so a case that falls back must equal kDefaults exactly.
TEST_P(ReadSettingsTest, ReadsOrFallsBackToDefaults) {
  testing::TempDir tmp;
  testing::write_text(tmp / "settings.json", GetParam().text);
  EXPECT_EQ(read_settings(tmp / "settings.json"), GetParam().expected);
}

// As format_settings writes it: library null, `minimize`, and no installs.
const Settings kDefaults;

// The file is taken whole or not at all: a variant in the wrong case, a repeated top-level key, a
// library of the wrong type, a byte order mark, trailing text or bytes that are not UTF-8 each
// give kDefaults, losing valid fields too. Missing fields take defaults, a variant may be a string
// or an object with one key, a two-element array is read by position, and a key repeated inside
// installs is not refused: the later entry wins.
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
  // The missing parent folder is checked afterwards, so reading does not create it.
  EXPECT_EQ(read_settings(tmp / "none" / "settings.json"), kDefaults);
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST(FormatSettingsTest, ExactBytes) {
  // Fixed key order, two-space indent, no final line feed; a missing library is written as null.
  EXPECT_EQ(*format_settings(kDefaults),
            "{\n  \"libraryDir\": null,\n  \"onLaunch\": \"minimize\",\n  \"installs\": {}\n}");
  // Installs come out sorted by key, so `alpha` leads; quotes and backslashes in paths are
  // escaped, while non-ASCII UTF-8 bytes are written as they are.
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
  // The cfg folder does not exist yet; the save creates it.
  fs::path path = tmp / "cfg" / "settings.json";
  Settings s = with(fs::path("/lib"), OnLaunch::Close, {{"ostrel", "/lib/Marrowvane Ostrel"}});
  ASSERT_TRUE(save_settings_file(path, s));
  EXPECT_EQ(read_settings(path), s);
  // The refused save reports failure, and the earlier file reads back unchanged below.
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
  // A case with no file leaves the path missing.
  if (GetParam().file) testing::write_text(path, *GetParam().file);
  const Settings mine = with(fs::path("/lib"), OnLaunch::Minimize, {{"ostrel", "/lib/Marrowvane Ostrel"}});
  // `mine` is what this launcher read at its start; the change sets only on_launch, so every other
  // field comes from the file when it can be read, and from `mine` when it is missing or damaged.
  auto written = update_settings_file(path, mine, [](Settings& s) { s.on_launch = OnLaunch::Close; });
  ASSERT_TRUE(written) << written.error().text();
  // The returned Settings are those written, and the file reads back the same.
  EXPECT_EQ(*written, GetParam().expected);
  EXPECT_EQ(read_settings(path), GetParam().expected);
  // The lock file is gone once the update ends.
  EXPECT_FALSE(fs::exists(tmp / "cfg" / "settings.json.lock"));
}

// The damaged case is a text cut off inside a key; like a missing file, it starts from `mine`.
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
  // The change sets a path that is not UTF-8, so formatting fails and the stored file stays as it
  // was.
  auto written = update_settings_file(path, Settings{}, [](Settings& s) { s.library_dir = fs::path("/\xFF"); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_settings(path), stored);
}

// What the player had, as another build or an editor may have left it: the
// launcher cannot read any of these, and the next save must not lose them.
const std::string kPlayersSettings =
    R"({"libraryDir": "/lib", "onLaunch": "close", "installs": {"ostrel": "/lib/Marrowvane Ostrel"}})";

struct UnreadableCase {
  const char* name;
  std::string bytes;
};

class UnreadableSettingsTest : public ::testing::TestWithParam<UnreadableCase> {};

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// lstat reads the entry itself, not a link's target; 0 stands for failure. Equal inodes show an
// entry was renamed rather than copied.
ino_t inode_of(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// No library and Minimize, what a launcher holds after failing to read the file.
const Settings kFallback = with(std::nullopt, OnLaunch::Minimize);
void keep_open(Settings& s) { s.on_launch = OnLaunch::KeepOpen; }

TEST_P(UnreadableSettingsTest, IsKeptBesideTheSavedFile) {
  testing::TempDir tmp;
  fs::path path = tmp / "cfg" / "settings.json";
  testing::write_text(path, GetParam().bytes);
  // Each case is first shown to be unreadable: read_settings falls back to the defaults.
  ASSERT_EQ(read_settings(path), kDefaults);
  ino_t old_file = inode_of(path);

  // The update starts from kFallback, not from the unreadable bytes, so the result is kFallback
  // with KeepOpen.
  auto written = update_settings_file(path, kFallback, keep_open);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read_settings(path), with(std::nullopt, OnLaunch::KeepOpen));
  EXPECT_EQ(testing::read_text(tmp / "cfg" / "settings.json.unreadable"), GetParam().bytes);
  // The same inode means the old file was renamed aside, not copied.
  EXPECT_EQ(inode_of(tmp / "cfg" / "settings.json.unreadable"), old_file);
  // No lock file or temporary file remains beside the two.
  EXPECT_EQ(names_in(tmp / "cfg"), (std::set<std::string>{"settings.json", "settings.json.unreadable"}));
}

// The cases differ from kPlayersSettings by a leading byte order mark, a trailing NUL, an unknown
// variant, a cut, or no bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsTest,
    ::testing::Values(UnreadableCase{"byte_order_mark", "\xEF\xBB\xBF" + kPlayersSettings},
                      UnreadableCase{"trailing_nul", kPlayersSettings + std::string(1, '\0')},
                      UnreadableCase{"unknown_on_launch",
                                     R"({"libraryDir": "/lib", "onLaunch": "tray", "installs": {"ostrel": "/g"}})"},
                      UnreadableCase{"truncated", kPlayersSettings.substr(0, kPlayersSettings.size() / 2)},
                      UnreadableCase{"empty", ""}),
    [](const auto& info) { return info.param.name; });

// A plain save of the whole settings keeps the file the same way.
TEST(UnreadableSettingsTest, AWholeSaveKeepsItToo) {
  testing::TempDir tmp;
  fs::path path = tmp / "settings.json";
  const std::string bytes = "\xEF\xBB\xBF" + kPlayersSettings;
  testing::write_text(path, bytes);
  ASSERT_TRUE(save_settings_file(path, kFallback));
  EXPECT_EQ(testing::read_text(tmp / "settings.json.unreadable"), bytes);
  EXPECT_EQ(read_settings(path), kFallback);
}

// Each unreadable file is kept under a name of its own: an earlier kept copy
// is never overwritten.
TEST(UnreadableSettingsTest, EverySaveOverAnUnreadableFileKeepsItsOwnCopy) {
  testing::TempDir tmp;
  fs::path path = tmp / "settings.json";
  const std::string first = "\xEF\xBB\xBF" + kPlayersSettings;
  const std::string second = kPlayersSettings + std::string(1, '\0');
  const std::string third = kPlayersSettings.substr(0, 20);
  testing::write_text(path, first);
  // Writing after each update puts a new unreadable file where the saved one was.
  ASSERT_TRUE(update_settings_file(path, kFallback, keep_open));
  testing::write_text(path, second);
  ASSERT_TRUE(update_settings_file(path, kFallback, keep_open));
  testing::write_text(path, third);
  ASSERT_TRUE(save_settings_file(path, kFallback));
  // The first copy takes the plain name and later ones add `-2` and `-3`, whether the update or a
  // plain save kept them.
  EXPECT_EQ(testing::read_text(tmp / "settings.json.unreadable"), first);
  EXPECT_EQ(testing::read_text(tmp / "settings.json.unreadable-2"), second);
  EXPECT_EQ(testing::read_text(tmp / "settings.json.unreadable-3"), third);
  EXPECT_EQ(read_settings(path), kFallback);
}

// Only a file that is there and cannot be read is kept.
TEST(UnreadableSettingsTest, AReadableOrMissingFileKeepsNothing) {
  testing::TempDir tmp;
  fs::path path = tmp / "settings.json";
  // With no file at all, the update writes only settings.json.
  ASSERT_TRUE(update_settings_file(path, kFallback, keep_open));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
  testing::write_text(path, kPlayersSettings);
  ASSERT_TRUE(update_settings_file(path, kFallback, keep_open));
  // kPlayersSettings reads cleanly, so neither the update nor the save keeps a copy.
  ASSERT_TRUE(save_settings_file(path, kFallback));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
}

// A pipe in the file's place cannot even be opened for reading; it is kept
// all the same, as the entry it is.
TEST(UnreadableSettingsTest, WhatCannotBeOpenedIsKept) {
  testing::TempDir tmp;
  fs::path path = tmp / "settings.json";
  // A named pipe stands at the path; opening it for reading would block while no writer has it
  // open.
  testing::FifoTrap fifo(path);
  ino_t old_entry = inode_of(path);
  ASSERT_TRUE(update_settings_file(path, kFallback, keep_open));
  EXPECT_FALSE(fifo.sprung());
  EXPECT_EQ(inode_of(tmp / "settings.json.unreadable"), old_entry);
  // symlink_status looks at the kept entry itself, which is still a pipe.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(tmp / "settings.json.unreadable")));
  EXPECT_EQ(read_settings(path), with(std::nullopt, OnLaunch::KeepOpen));
}

// The save writes the file at the end of a link, so that is the file kept,
// beside itself; the link and the folder it stands in stay as they were.
TEST(UnreadableSettingsTest, ALinksTargetIsKeptBesideTheTarget) {
  testing::TempDir tmp;
  const std::string bytes = "\xEF\xBB\xBF" + kPlayersSettings;
  testing::write_text(tmp / "dotfiles" / "launcher.json", bytes);
  fs::create_directories(tmp / "cfg");
  // The relative target is resolved from the cfg folder, pointing into dotfiles.
  fs::create_symlink("../dotfiles/launcher.json", tmp / "cfg" / "settings.json");
  ASSERT_TRUE(update_settings_file(tmp / "cfg" / "settings.json", kFallback, keep_open));
  // The copy sits beside the target and is named after it, not after the link.
  EXPECT_EQ(testing::read_text(tmp / "dotfiles" / "launcher.json.unreadable"), bytes);
  EXPECT_EQ(read_settings(tmp / "dotfiles" / "launcher.json"), with(std::nullopt, OnLaunch::KeepOpen));
  EXPECT_TRUE(fs::is_symlink(tmp / "cfg" / "settings.json"));
  EXPECT_EQ(names_in(tmp / "cfg"), std::set<std::string>{"settings.json"});

  // A link to nothing is a missing file: nothing to keep.
  fs::create_symlink("../dotfiles/none.json", tmp / "cfg" / "dangling.json");
  // Saving through the dangling link creates its target, so none.json appears in dotfiles.
  ASSERT_TRUE(update_settings_file(tmp / "cfg" / "dangling.json", kFallback, keep_open));
  EXPECT_EQ(names_in(tmp / "dotfiles"),
            (std::set<std::string>{"launcher.json", "launcher.json.unreadable", "none.json"}));
}

// A folder cannot be saved over: it is neither kept nor moved, and the save
// fails as ever.
TEST(UnreadableSettingsTest, AFolderInItsPlaceIsLeftAlone) {
  testing::TempDir tmp;
  testing::write_text(tmp / "settings.json" / "notes.txt", "mine");
  // The folder is neither renamed nor replaced, and its contents stay.
  EXPECT_FALSE(update_settings_file(tmp / "settings.json", kFallback, keep_open));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(testing::read_text(tmp / "settings.json" / "notes.txt"), "mine");
}

// When the file cannot be kept, nothing is saved over it, and the failure
// names the file and the name it was to be kept under.
TEST(UnreadableSettingsTest, AFileThatCannotBeKeptIsNotSavedOver) {
  testing::TempDir tmp;
  // The kept name is longer than a file name may be.
  const std::string name(240, 's');
  // 240 letters and `.json` make a 245-character name, which is allowed; `.unreadable` adds eleven
  // more, 256 in all, past the usual 255-byte limit, so the rename fails.
  fs::path path = tmp / (name + ".json");
  const std::string bytes = "\xEF\xBB\xBF" + kPlayersSettings;
  testing::write_text(path, bytes);
  auto before = testing::snapshot(tmp.path());

  auto written = update_settings_file(path, kFallback, keep_open);
  ASSERT_FALSE(written);
  // The message names both paths and the system's reason.
  EXPECT_EQ(written.error().text(), fmt::format("cannot keep {} as {}.unreadable: File name too long",
                                                path.string(), path.string()));
  auto saved = save_settings_file(path, kFallback);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), written.error().text());
  // Neither call changed the folder, and the file keeps its bytes.
  EXPECT_EQ(testing::snapshot(tmp.path()), before);
  EXPECT_EQ(testing::read_text(path), bytes);
}

TEST(CanWriteDirTest, ProbesWithoutLeavingOrFollowingAnything) {
  testing::TempDir tmp;
  // A writable folder is reported so, and the probe leaves no file behind.
  EXPECT_TRUE(can_write_dir(tmp.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // A missing folder is reported unwritable and is not created.
  EXPECT_FALSE(can_write_dir(tmp / "missing"));
  EXPECT_FALSE(fs::exists(tmp / "missing"));

  // A file planted under the probe's name is neither truncated nor removed,
  // and a link there is not followed.
  testing::write_text(tmp / "target", "keep me");
  fs::create_symlink(tmp / "target", tmp / ".marrowvane-write-test");
  EXPECT_TRUE(can_write_dir(tmp.path()));
  EXPECT_EQ(testing::read_text(tmp / "target"), "keep me");
  EXPECT_TRUE(fs::is_symlink(tmp / ".marrowvane-write-test"));

  // Root is not held back by permission bits, so the read-only folder is only checked for other
  // users.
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
  // This thread takes the lock first without waiting, as another launcher's save would; reset()
  // releases it.
  auto theirs = try_lock_file(lock_file, LockWait::Never);
  ASSERT_TRUE(theirs && *theirs);
  // Atomic, since the saver thread writes it while this thread reads it.
  std::atomic<bool> done = false;
  Settings mine = with(std::nullopt, OnLaunch::Close, {{"ostrel", "/games/Ostrel"}});
  std::thread saver([&] {
    EXPECT_TRUE(save_settings_file(path, mine));
    done = true;
  });
  // After 100 ms the save must still be blocked: not done, and no file written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(path));
  // Releasing the lock lets the waiting save go on; join() waits for it to finish.
  theirs->reset();
  saver.join();
  EXPECT_EQ(read_settings(path), mine);
  // The lock file is removed once the save ends, though another holder created it.
  EXPECT_FALSE(fs::exists(lock_file));
}

}  // namespace
}  // namespace mv
