/*
 * Tests how the enabled mods list is edited. changed_mods_list, enable_with_dependencies and
 * order_after_dependencies are checked as pure functions over in-memory manifests built by needs.
 * write_mods_list is checked against real settings files in a temporary install: each file test
 * writes the settings and mod.ron files, calls write_mods_list, then reads the result back as text
 * or through read_enabled_mods. The thread and process tests hold or race for the settings lock to
 * show that each read-edit-write sees the latest file and that no turn-on is lost.
 */
#include "mods/mods_list.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_test.h"
#include "common/temp_dir.h"
#include "formats/engine_settings.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ChildTest;
using testing::TempDir;
using testing::write_text;
using List = std::vector<std::string>;

// Builds a manifest whose name is its id and whose version is fixed. Each string in deps becomes
// one dependency entry naming that id, in the given order, so callers control the manifest order
// the walk follows.
Manifest needs(std::string id, std::vector<std::string> deps = {}) {
  Manifest m;
  m.id = std::move(id);
  m.name = m.id;
  m.version = "1.0.0";
  for (auto& d : deps) m.dependencies.push_back({std::move(d)});
  return m;
}

// Each row turns one id on or off in list against the installed manifests. For example, the first
// row turns on a from an empty list with the chain a needs b needs c, and expects c, b, a: every
// dependency comes before the mod that needs it.
TEST(ModsOrder, Table) {
  struct Case {
    std::string name;
    List list;
    std::string id;
    bool enabled;
    std::vector<Manifest> installed;
    List expected;
  };
  const Case cases[] = {
      {"a chain gives its dependencies first", {}, "a", true, {needs("a", {"b"}), needs("b", {"c"}), needs("c")},
       {"c", "b", "a"}},
      {"already on: nothing added, still ordered", {"a", "b"}, "a", true, {needs("a", {"b"}), needs("b")}, {"b", "a"}},
      {"an id no mod has is appended", {"x"}, "q", true, {needs("x")}, {"x", "q"}},
      {"a missing dependency is not added", {}, "a", true, {needs("a", {"b"})}, {"a"}},
      {"a dependency whose manifest does not read is not added", {"x"}, "a", true, {needs("a", {"b"}), needs("x")},
       {"x", "a"}},
      {"two-cycle", {"a", "b"}, "a", true, {needs("a", {"b"}), needs("b", {"a"})}, {"b", "a"}},
      {"two-cycle turned on from empty", {}, "a", true, {needs("a", {"b"}), needs("b", {"a"})}, {"b", "a"}},
      {"three-cycle", {"a", "b", "c"}, "a", true, {needs("a", {"b"}), needs("b", {"c"}), needs("c", {"a"})},
       {"c", "b", "a"}},
      {"self-dependency", {}, "a", true, {needs("a", {"a"})}, {"a"}},
      {"duplicates collapse into their first place", {"x", "y", "x"}, "z", true, {}, {"x", "y", "z"}},
      {"hd-textures goes to the front", {"x", "y"}, "hd-textures", true, {needs("hd-textures")},
       {"hd-textures", "x", "y"}},
      {"a dependency on a disabled hd-textures puts it first", {"x"}, "m", true,
       {needs("hd-textures"), needs("m", {"hd-textures"})}, {"hd-textures", "x", "m"}},
      {"generated-materials follows hd-textures", {"generated-materials", "hd-textures"}, "x", true, {},
       {"hd-textures", "generated-materials", "x"}},
      {"generated-materials without hd-textures enabled", {"generated-materials", "y"}, "x", true, {},
       {"generated-materials", "y", "x"}},
      {"unrelated entries keep their order", {"z", "y"}, "x", true, {needs("x", {"w"}), needs("w")},
       {"z", "y", "w", "x"}},
      {"only enabled dependencies are ordered in", {"b", "a"}, "c", true, {needs("b", {"d"}), needs("d")},
       {"b", "a", "c"}},
      {"the first manifest of an id decides", {}, "a", true, {needs("a", {"b"}), needs("b"), needs("a", {"c"}), needs("c")},
       {"b", "a"}},
      {"off drops every occurrence", {"a", "b", "a"}, "a", false, {}, {"b"}},
      {"off of an id that is not on", {"b", "a"}, "c", false, {}, {"b", "a"}},
      {"off leaves the mods that need it", {"b", "a"}, "b", false, {needs("a", {"b"}), needs("b")}, {"a"}},
      {"off does not reorder", {"a", "b", "c"}, "c", false, {needs("a", {"b"}), needs("b")}, {"a", "b"}},
  };
  // The row's name is streamed into the failure message so a failing row can be told apart from
  // the others.
  for (const Case& c : cases) {
    EXPECT_EQ(changed_mods_list(c.list, c.id, c.enabled, c.installed), c.expected) << c.name;
  }
}

// Enabling appends a, then walks depth first in manifest order: b, then b's c, then d. c is
// already listed when d is reached, so only e follows, giving x,a,b,c,d,e. Ordering then moves
// each mod after its dependencies while x, which has no manifest, keeps its place: c,b,e,d,a.
TEST(ModsOrder, EnablingAloneWalksDepthFirstInManifestOrder) {
  std::vector<Manifest> installed = {needs("a", {"b", "d"}), needs("b", {"c"}), needs("c"), needs("d", {"c", "e"}),
                                     needs("e")};
  List list = {"x"};
  enable_with_dependencies(list, "a", installed);
  EXPECT_EQ(list, (List{"x", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(order_after_dependencies(list, installed), (List{"x", "c", "b", "e", "d", "a"}));

  List on = {"b"};
  enable_with_dependencies(on, "b", installed);  // already on: its dependencies are not looked at
  EXPECT_EQ(on, (List{"b"}));
}

// A chain far longer than any call stack could follow one frame per mod.
TEST(ModsOrder, LongChainsNeedNoDeepStack) {
  // m0 needs m1, m1 needs m2, and so on down to m49999, which needs nothing.
  constexpr size_t kLength = 50000;
  std::vector<Manifest> chain;
  for (size_t i = 0; i < kLength; i++) {
    // Only the last index, i = kLength - 1, gets an empty dependency list, which ends the chain.
    chain.push_back(needs(std::string("m") + std::to_string(i),
                          i + 1 < kLength ? std::vector<std::string>{std::string("m") + std::to_string(i + 1)}
                                          : std::vector<std::string>{}));
  }
  // Run on a thread with a small stack: deep recursion would overflow it.
  struct Work {
    // A pthread entry takes one void pointer, so the chain goes in and the result comes out
    // through this struct.
    const std::vector<Manifest>* chain;
    List result;
  } work{&chain, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 256 KiB stack is far smaller than one frame per mod over 50000 mods would need.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* w = static_cast<Work*>(arg);
                  // The lambda captures nothing, so it converts to the plain function pointer
                  // pthread_create needs.
                  w->result = changed_mods_list({}, "m0", true, *w->chain);
                  return nullptr;
                },
                &work),
            0);
  // Joining before reading work.result makes the thread's write to it visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Every one of the 50000 ids is listed, with the deepest dependency first and m0 last.
  ASSERT_EQ(work.result.size(), kLength);
  EXPECT_EQ(work.result.front(), std::string("m") + std::to_string(kLength - 1));
  EXPECT_EQ(work.result.back(), "m0");
}

// Puts the install folder and the profile, roaming-data and temp folders under one temporary
// directory.
class WriteModsList : public ::testing::Test {
 protected:
  WriteModsList() {
    folders_.profile = dir_ / "home";
    folders_.roaming_data = dir_ / "data";
    folders_.temp = dir_ / "tmp";
  }
  fs::path install() { return dir_ / "Ostrel"; }
  fs::path mods() { return install() / "mods"; }
  fs::path settings() { return settings_ron_path(install()); }
  // deps is spliced raw into the RON dependencies list, so callers pass entries such as (id: "b").
  void mod(const std::string& id, const std::string& deps = "") {
    write_text(mods() / id / "mod.ron",
               fmt::format("(id: \"{}\", name: \"{}\", version: \"1\", dependencies: [{}])", id, id, deps));
  }

  TempDir dir_;
  Folders folders_;
};

// a needs b and b needs gone, which has no manifest, so turning a on gives x,b,a. The surrounding
// comments and fields stay byte for byte. Only the list is rewritten, one id per line, indented
// with the line's tab plus four spaces.
TEST_F(WriteModsList, TurnsOnWithInstalledDependenciesAndKeepsTheRestOfTheFile) {
  write_text(settings(),
             "// the engine's settings\n(\n\tiso_path: Some(\"/d/h.iso\"), // mine\n\tmods_dir: Some(\"mods\"),\n"
             "\tmods: [\"x\"], /* after */\n\tvolume: 0.5,\n)\n");
  mod("a", "(id: \"b\")");
  mod("b", "(id: \"gone\")");
  ASSERT_TRUE(write_mods_list(install(), folders_, "a", true));
  EXPECT_EQ(read_text(settings()),
            "// the engine's settings\n(\n\tiso_path: Some(\"/d/h.iso\"), // mine\n\tmods_dir: Some(\"mods\"),\n"
            "\tmods: [\n\t    \"x\",\n\t    \"b\",\n\t    \"a\",\n\t], /* after */\n\tvolume: 0.5,\n)\n");

  // Turning b off keeps a even though a needs b.
  ASSERT_TRUE(write_mods_list(install(), folders_, "b", false));
  EXPECT_EQ(*read_enabled_mods(install()), (List{"x", "a"}));
  ASSERT_TRUE(write_mods_list(install(), folders_, "x", false));
  ASSERT_TRUE(write_mods_list(install(), folders_, "a", false));
  // Once every id is off, the list is written inline as [].
  EXPECT_NE(read_text(settings()).find("\tmods: [], /* after */\n"), std::string::npos);
}

// mods_dir names a folder that does not exist, so no manifest can be read, yet the id is still
// appended.
TEST_F(WriteModsList, AnUnlistableModsFolderStillTurnsTheIdOn) {
  write_text(settings(), "(mods_dir: Some(\"nowhere\"), mods: [\"x\"])");
  ASSERT_TRUE(write_mods_list(install(), folders_, "a", true));
  EXPECT_EQ(*read_enabled_mods(install()), (List{"x", "a"}));
}

// No settings.ron exists and the file gives no mods_dir, so the mods under the roaming-data folder
// are the ones whose dependencies count.
TEST_F(WriteModsList, TheDefaultModsFolderAndTheSample) {
  write_text(settings_example_path(install()), "(\n    iso_path: None,\n)\n");
  write_text(dir_ / "data" / "halvory-remaster" / "mods" / "a" / "mod.ron",
             "(id: \"a\", name: \"A\", version: \"1\", dependencies: [(id: \"b\")])");
  write_text(dir_ / "data" / "halvory-remaster" / "mods" / "b" / "mod.ron", "(id: \"b\", name: \"B\", version: \"1\")");
  ASSERT_TRUE(write_mods_list(install(), folders_, "a", true));
  // The new settings file is the sample with the mods key added first, and the sample itself is
  // left unchanged.
  EXPECT_EQ(read_text(settings()), "(\n    mods: [\n        \"b\",\n        \"a\",\n    ],\n    iso_path: None,\n)\n");
  EXPECT_EQ(read_text(settings_example_path(install())), "(\n    iso_path: None,\n)\n");
}

// mods: None is not a list, so the edit fails with the file path and the position of the bad
// token, and the file stays as it was.
TEST_F(WriteModsList, AFailedEditChangesNothing) {
  const std::string broken = "(mods_dir: Some(\"mods\"), mods: None)";
  write_text(settings(), broken);
  auto on = write_mods_list(install(), folders_, "a", true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text(), "cannot read " + settings().string() +
                                   ": expected a list, found the identifier `None` at line 1 column 32");
  EXPECT_EQ(read_text(settings()), broken);

  // A file with the mods key twice is refused as well, and no temporary file is left next to it.
  const std::string twice = "(mods: [\"a\"], x: 1,\n mods: [\"b\"])";
  write_text(settings(), twice);
  auto dup = write_mods_list(install(), folders_, "c", false);
  ASSERT_FALSE(dup);
  EXPECT_EQ(read_text(settings()), twice);
  EXPECT_FALSE(fs::exists(settings().string() + ".tmp"));
}

TEST_F(WriteModsList, IdsAreWrittenEscapedAndReadBackEqual) {
  write_text(settings(), "()");
  // Holds quotes, a backslash and non-ASCII bytes, which must survive the RON escaping on write
  // and come back equal on read.
  const std::string odd = "My \"Mod\" \\ \xc3\xa9";
  ASSERT_TRUE(write_mods_list(install(), folders_, odd, true));
  EXPECT_EQ(*read_enabled_mods(install()), (List{odd}));
}

// A turn-on that waits for the settings lock reads the file as the holder
// left it: the mods folder and the list come from one read taken under the
// lock, so neither is stale when the edit is written.
TEST_F(WriteModsList, ReadsTheSettingsAsTheHolderOfTheLockLeftThem) {
  // The stale file points at old/, where a has no dependencies; the current mods/ has a needing b.
  write_text(settings(), "(mods_dir: Some(\"old\"), mods: [])");
  write_text(install() / "old" / "a" / "mod.ron", "(id: \"a\", name: \"a\", version: \"1\")");
  mod("a", "(id: \"b\")");
  mod("b");
  std::thread waiter;
  {
    // Holding the lock here keeps the waiter blocked until this scope ends.
    auto lock = lock_engine_settings();
    waiter = std::thread([this] {
      auto on = write_mods_list(install(), folders_, "a", true);
      EXPECT_TRUE(on) << on.error().text();
    });
    // The edit below must land while the waiter is blocked on the lock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Spins until the waiter is counted, bounded by 20 seconds so a turn-on that never waits fails
    // the test instead of hanging it.
    while (engine_settings_waiters() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(engine_settings_waiters(), 1) << "the turn-on never waited for the lock";
    // Rewritten while the waiter waits, switching mods_dir to mods and the list to [x].
    write_text(settings(), "(mods_dir: Some(\"mods\"), mods: [\"x\"])");
  }
  waiter.join();
  // x,b,a shows that both the new list and the new mods_dir were used: b comes from mods/a, not
  // from old/a.
  EXPECT_EQ(read_text(settings()), "(mods_dir: Some(\"mods\"), mods: [\n        \"x\",\n        \"b\",\n        \"a\",\n    ])");
}


// Two launchers side by side: each turns on its own half of the mods, as
// fast as it can. Every read-edit-write holds the lock between processes, so
// no turn-on is lost to the other process's write.
constexpr int kModsPerLauncher = 60;

// For example, side 1 and i 7 give m1-07. The zero padding makes string order match generation
// order.
std::string side_mod(int side, int i) { return fmt::format("m{}-{:02}", side, i); }

// Prefixed with DISABLED_, so it runs only when a ChildTest starts it with MV_ROOT and MV_SIDE
// set. It waits for the go file so that both children start together.
TEST(WriteModsListChild, DISABLED_TurnsOnItsHalf) {
  fs::path root = testing::child_env("MV_ROOT");
  int side = std::stoi(testing::child_env("MV_SIDE"));
  Folders folders;
  folders.profile = root / "home";
  folders.roaming_data = root / "data";
  folders.temp = root / "tmp";
  while (!fs::exists(root / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < kModsPerLauncher; i++) {
    auto on = write_mods_list(root / "Ostrel", folders, side_mod(side, i), true);
    ASSERT_TRUE(on) << on.error().text();
  }
}

// Two child processes each turn on their own 60 mods into the same settings file, then the parent
// checks that all 120 were kept.
TEST_F(WriteModsList, TwoLaunchersTurningOnModsAtOnceLoseNone) {
  write_text(settings(), "(\n    iso_path: None,\n    mods_dir: Some(\"mods\"),\n    mods: [],\n)\n");
  // The launcher's own folder of an installed game, which holds its record.
  fs::create_directories(install() / ".marrowvane");
  // Filled side 0 then side 1, each in index order, which thanks to the padding is already sorted.
  List all;
  for (int side = 0; side < 2; side++) {
    for (int i = 0; i < kModsPerLauncher; i++) {
      mod(side_mod(side, i));
      all.push_back(side_mod(side, i));
    }
  }
  ChildTest first("WriteModsListChild.DISABLED_TurnsOnItsHalf", {{"MV_ROOT", dir_.path().string()}, {"MV_SIDE", "0"}});
  ChildTest second("WriteModsListChild.DISABLED_TurnsOnItsHalf", {{"MV_ROOT", dir_.path().string()}, {"MV_SIDE", "1"}});
  ASSERT_TRUE(first.started() && second.started());
  // Creating the go file releases both children at once.
  write_text(dir_ / "go", "");
  EXPECT_TRUE(first.passed()) << first.output();
  EXPECT_TRUE(second.passed()) << second.output();

  auto enabled = read_enabled_mods(install());
  ASSERT_TRUE(enabled) << enabled.error().text();
  List sorted = *enabled;
  // The two children's writes interleave in no fixed order, so only the set of ids is compared.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all) << enabled->size() << " of " << all.size() << " turn-ons survived";
  // The lock file went with the last edit.
  EXPECT_TRUE(fs::is_empty(install() / ".marrowvane"));
}

}  // namespace
}  // namespace mv
