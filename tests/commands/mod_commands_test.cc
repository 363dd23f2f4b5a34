// The two mods commands that act at once, called the way the page calls them.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/dispatch.h"
#include "formats/engine_settings.h"
#include "formats/mod_manifest.h"
#include "mods/mod_removal.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using List = std::vector<std::string>;

// Every path below `dir` with the content of each file, sorted: a snapshot
// that shows any change on disk.
List snapshot(const fs::path& dir) {
  List out;
  // recursive_directory_iterator does not follow links by default, so a link is recorded with its
  // target instead of with the files it leads to.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string line = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      line += " = " + read_text(it->path());
    }
    out.push_back(line);
  }
  // Sorting makes the result independent of the iteration order, which the filesystem leaves
  // unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

// Sets up an installed game 0 whose mods folder holds a, b and c, where a and c depend on b and
// the enabled list starts as b then a.
class ModCommands : public testing::CommandTest {
 protected:
  ModCommands() {
    // The RON settings file gives the mods folder as "mods" and the enabled order as b, a; the
    // tests below start from this order.
    write_text(settings_ron_path(install()),
               "(\n    iso_path: None,\n    mods_dir: Some(\"mods\"),\n    mods: [\"b\", \"a\"],\n)\n");
    mod("a", "(id: \"b\")");
    mod("b");
    mod("c", "(id: \"b\")");
    auto launcher = lock_launcher(*app_);
    // An Installed with an empty Record marks the game as installed without running an install.
    launcher->games[0].installed = Installed{install(), Record{}};
  }
  fs::path install() { return dir_ / "library" / "Ostrel"; }
  fs::path mods() { return install() / "mods"; }
  fs::path settings() { return settings_ron_path(install()); }
  void mod(const std::string& id, const std::string& deps = "") {
    // The manifest takes its id and name from the folder name, and deps is pasted as the body of
    // the dependencies list.
    write_text(mods() / id / "mod.ron",
               fmt::format("(id: \"{}\", name: \"{}\", version: \"1\", dependencies: [{}])", id, id, deps));
  }
  // The read is assumed to succeed; a failure here would end the test at the dereference.
  List enabled() { return *read_enabled_mods(install()); }
  void set_job(JobKind kind) {
    auto launcher = lock_launcher(*app_);
    // Only the job kind matters to the mods commands; the cancel flag is a fresh false atomic.
    launcher->games[0].job = Job{"x", "", std::nullopt, std::make_shared<std::atomic<bool>>(false), false, kind};
  }
  Answer set_enabled(const std::string& mod_id, bool on, const std::string& game = "ostrel") {
    nlohmann::json args = {{"id", game}, {"modId", mod_id}, {"enabled", on}};
    return invoke(app_, "set_mod_enabled", args.dump());
  }
  Answer uninstall(const std::string& mod_id, const std::string& game = "ostrel") {
    nlohmann::json args = {{"id", game}, {"modId", mod_id}};
    return invoke(app_, "uninstall_mod", args.dump());
  }
  void expect_one_mods_changed() {
    auto events = app_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mods-changed");
    // The payload is the game id as a JSON string, which is why it keeps its quotes.
    EXPECT_EQ(events[0].payload, "\"ostrel\"");
    app_->clear_events();
  }
  // The set-aside folders still in the mods folder.
  List set_aside() {
    List out;
    for (const auto& e : fs::directory_iterator(mods())) {
      std::string name = e.path().filename().string();
      // Only folders that is_set_aside_name recognises count, so ordinary mod folders never show
      // up here.
      if (is_set_aside_name(name)) out.push_back(name);
    }
    return out;
  }
  // Waits, boundedly, for the background deletions to end.
  List set_aside_after_deleting() {
    // Polls every 5 ms for at most 4000 tries, roughly 20 seconds, and then returns whatever is
    // still left.
    for (int i = 0; i < 4000 && !set_aside().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return set_aside();
  }
  static void expect_null(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Value) << a.text;
    EXPECT_EQ(a.text, "null");
  }
};

TEST_F(ModCommands, SetModEnabledTurnsOnInDependencyOrderWithOneEvent) {
  expect_null(set_enabled("c", true));
  // Turning c on appends it after b, which it needs and which is already on.
  EXPECT_EQ(enabled(), (List{"b", "a", "c"}));
  expect_one_mods_changed();

  expect_null(set_enabled("b", false));
  // Turning b off removes only b; a and c stay on even though they depend on it.
  EXPECT_EQ(enabled(), (List{"a", "c"}));
  expect_one_mods_changed();

  // A folder the player made by hand may be switched, whatever its name.
  for (std::string name : {"MyMod", "my mod", "Ünïcode", "-x", "a.b"}) {
    // None of these folders has a manifest; each is appended at the end of the list and removed
    // again, leaving a and c as before.
    expect_null(set_enabled(name, true));
    EXPECT_EQ(enabled().back(), name);
    expect_one_mods_changed();
    expect_null(set_enabled(name, false));
    expect_one_mods_changed();
  }
  EXPECT_EQ(enabled(), (List{"a", "c"}));
}

TEST_F(ModCommands, UninstallModDeletesTheFolderAndTurnsItOffWithOneEvent) {
  write_text(dir_ / "outside" / "keep.txt", "k");
  // The link inside mod a points to a folder outside the mods folder, which must survive the
  // uninstall.
  fs::create_directory_symlink(dir_ / "outside", mods() / "a" / "link");
  expect_null(uninstall("a"));
  // symlink_status does not follow links, so even a link left behind would count as still present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods() / "a")));
  EXPECT_EQ(enabled(), (List{"b"}));
  EXPECT_EQ(read_text(dir_ / "outside" / "keep.txt"), "k");  // a link goes as itself
  expect_one_mods_changed();

  // A mod folder that is a link: the link goes, the folder it names stays.
  fs::create_directory_symlink(dir_ / "outside", mods() / "linked");
  // The mod folder here is itself a link to the outside folder.
  expect_null(uninstall("linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods() / "linked")));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
  expect_one_mods_changed();

  // The files went on threads of their own, and only they went.
  EXPECT_EQ(set_aside_after_deleting(), List{});
  // keep.txt is read once the background deletions are over, so it has been checked after they had
  // their chance to follow the link.
  EXPECT_EQ(read_text(dir_ / "outside" / "keep.txt"), "k");
  EXPECT_TRUE(fs::exists(mods() / "b" / "mod.ron"));
}

TEST_F(ModCommands, UninstallModTakesTheFolderOutOfEveryViewAtOnce) {
  // A mod of many files, removed again and again under the same id while
  // earlier deletions may still run: each answer comes once the mod is off
  // and out of the view, whatever is left to delete.
  for (int round = 0; round < 3; round++) {
    mod("big");
    // 200 files make the deletion long enough that it can still be running when the next round
    // starts.
    for (int i = 0; i < 200; i++) write_text(mods() / "big" / "data" / fmt::format("f{}", i), "x");
    expect_null(set_enabled("big", true));
    app_->clear_events();
    expect_null(uninstall("big"));
    // The answer arrives only after the mod is off and its folder name is free, so the next round
    // can write a new "big" at once.
    expect_one_mods_changed();
    EXPECT_FALSE(fs::exists(mods() / "big"));
    EXPECT_EQ(enabled(), (List{"b", "a"}));
    Answer view = invoke(app_, "game_mods", R"({"id": "ostrel"})");
    ASSERT_EQ(view.kind, Answer::Kind::Value) << view.text;
    const auto parsed = nlohmann::json::parse(view.text);
    List listed;
    for (const auto& m : parsed["installed"]) listed.push_back(m["id"]);
    // The installed list is sorted by id, and the removed mod is already absent from it.
    EXPECT_EQ(listed, (List{"a", "b", "c"}));
  }
  EXPECT_EQ(set_aside_after_deleting(), List{});
}

TEST_F(ModCommands, RefusalsChangeNothingAndSendNothing) {
  // Each refusal is compared against this snapshot of the whole test directory, symlinks and file
  // contents included.
  const List before = snapshot(dir_.path());
  auto expect_refused = [&](const Answer& a, const std::string& text) {
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.text, text);
    EXPECT_TRUE(app_->events().empty()) << text;
    // Any change on disk, even one later undone, would show here as a difference from the
    // snapshot.
    EXPECT_EQ(snapshot(dir_.path()), before) << text;
  };

  expect_refused(set_enabled("a", true, "nosuch"), "no game called nosuch");
  expect_refused(uninstall("a", "nosuch"), "no game called nosuch");

  // Names that could not be one folder of the mods folder.
  const std::pair<std::string, std::string> unsafe[] = {
      {"", R"(invalid mod id "")"},
      {".", R"(invalid mod id ".")"},
      {"..", R"(invalid mod id "..")"},
      {"../x", R"(invalid mod id "../x")"},
      {"a/b", R"(invalid mod id "a/b")"},
      {"a\\b", R"(invalid mod id "a\\b")"},
      {"/etc", R"(invalid mod id "/etc")"},
      {"a\nb", R"(invalid mod id "a\nb")"},
      {std::string("a\0b", 3), R"(invalid mod id "a\0b")"},
      {"a\x7f", R"(invalid mod id "a\u{7f}")"},
  };
  // Each id is refused for enabling, for disabling and for uninstalling alike; the expected texts
  // escape a newline, a NUL and a DEL byte.
  for (const auto& [id, text] : unsafe) {
    expect_refused(set_enabled(id, true), text);
    expect_refused(set_enabled(id, false), text);
    expect_refused(uninstall(id), text);
  }
  // Uninstalling takes only well-formed ids, so no path is ever built from
  // anything else.
  for (std::string id : {"A", "a.b", "a b", "_a", "-a", "\xc3\xa9"}) {
    // These ids are accepted by set_mod_enabled (as "a.b" is above) but refused here with the text
    // that invalid_mod_id gives.
    expect_refused(uninstall(id), invalid_mod_id(id).text());
  }

  set_job(JobKind::Playing);
  // A Playing job has its own text; the four kinds below share another one.
  expect_refused(set_enabled("c", true), "Close the game to change its mods");
  expect_refused(uninstall("a"), "Close the game to change its mods");
  for (JobKind kind : {JobKind::Updating, JobKind::Verifying, JobKind::InstallingMods, JobKind::ImportingTextures}) {
    set_job(kind);
    expect_refused(set_enabled("c", true), "Wait until the launcher is done with the game");
    expect_refused(uninstall("a"), "Wait until the launcher is done with the game");
  }
  {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].job.reset();
    // With no job and no install, the refusal is about the missing install alone.
    launcher->games[0].installed.reset();
  }
  expect_refused(set_enabled("c", true), "Install the game to add mods to it");
  expect_refused(uninstall("a"), "Install the game to add mods to it");
}

TEST_F(ModCommands, FailuresAnswerTheWholeChain) {
  // No such mod folder: the deletion error, and the list stays.
  Answer missing = uninstall("zz");
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  // The error ends in the system's text for the failed removal, and the enabled list stays as it
  // was.
  EXPECT_EQ(missing.text, "cannot delete " + (mods() / "zz").string() + ": No such file or directory");
  EXPECT_EQ(enabled(), (List{"b", "a"}));

  // A settings file whose list cannot be edited.
  const std::string broken = "(\n    mods_dir: Some(\"mods\"),\n    mods: None,\n)\n";
  // mods: None parses as RON but is not a list, so the list cannot be edited.
  write_text(settings(), broken);
  Answer edit = set_enabled("c", true);
  EXPECT_EQ(edit.kind, Answer::Kind::Error);
  EXPECT_EQ(edit.text, "cannot read " + settings().string() +
                           ": expected a list, found the identifier `None` at line 3 column 11");
  // The failed edit leaves the file byte for byte as it was.
  EXPECT_EQ(read_text(settings()), broken);

  // The mods folder comes from that file too: nothing is deleted.
  Answer unreadable = uninstall("c");
  EXPECT_EQ(unreadable.kind, Answer::Kind::Error);
  // uninstall_mod needs the mods folder from the same file, so it fails with the same text and
  // deletes nothing.
  EXPECT_EQ(unreadable.text, edit.text);
  EXPECT_TRUE(fs::exists(mods() / "c" / "mod.ron"));
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

nlohmann::json event_json(const testing::Event& e) { return nlohmann::json::parse(e.payload); }

TEST_F(ModCommands, ImportHdPackRunsAsANotCancellableJob) {
  fs::path pack = dir_ / "pack";
  write_text(pack / "replacements" / "aa-bb.dds", "t");
  nlohmann::json args = {{"id", "ostrel"}, {"path", pack.string()}};
  // The command answers null at once; the import itself runs as a job, and wait_for blocks until
  // its toast arrives.
  expect_null(invoke(app_, "import_hd_pack", args.dump()));
  ASSERT_TRUE(app_->wait_for("toast"));
  auto first = event_json(app_->events_named("game-changed")[0]);
  EXPECT_EQ(first["busyTitle"], "Importing textures");
  EXPECT_EQ(first["busyLabel"], "Importing the HD texture pack");
  EXPECT_EQ(first["cancellable"], false);
  // A null progress means the job reports no fraction while it runs.
  EXPECT_EQ(first["progress"], nullptr);
  auto toast = event_json(app_->events_named("toast")[0]);
  // The count of 1 comes from the single .dds file in the pack's replacements folder.
  EXPECT_EQ(toast["message"], "Imported 1 HD textures. The game converts them on its next start, which takes a while once.");
  EXPECT_EQ(toast["error"], false);
  // The imported pack is turned on ahead of the mods that were already enabled.
  EXPECT_EQ(enabled(), (List{"hd-textures", "b", "a"}));
  // The job sends a single mods-changed event.
  EXPECT_EQ(app_->events_named("mods-changed").size(), 1u);
}

TEST_F(ModCommands, ImportHdPackRefusalsAndFailures) {
  // The file exists but has a .rar name, so the failure comes from its kind and not from a missing
  // path.
  nlohmann::json args = {{"id", "ostrel"}, {"path", (dir_ / "pack.rar").string()}};
  write_text(dir_ / "pack.rar", "x");
  // A locked game refuses before any job.
  set_job(JobKind::Verifying);
  // With the game busy, the refusal is a direct answer and no job starts.
  auto refused = invoke(app_, "import_hd_pack", args.dump());
  EXPECT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.text, "Wait until the launcher is done with the game");
  EXPECT_TRUE(app_->events().empty());
  // lock_launcher returns a temporary guard, so the lock is released at the end of this statement.
  lock_launcher(*app_)->games[0].job.reset();

  // Unlike the busy refusal, a bad pack is accepted at first and fails inside the job, which
  // reports it as an error toast.
  expect_null(invoke(app_, "import_hd_pack", args.dump()));
  ASSERT_TRUE(app_->wait_for("toast"));
  auto toast = event_json(app_->events_named("toast")[0]);
  EXPECT_EQ(toast["message"], "Importing the HD texture pack failed: " + (dir_ / "pack.rar").string() +
                                  " is not a .zip or a folder");
  EXPECT_EQ(toast["error"], true);
}

}  // namespace
}  // namespace mv
