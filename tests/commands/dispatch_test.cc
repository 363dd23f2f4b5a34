// The dispatcher's own behaviour: names, argument refusals, and the commands
// whose bodies live beside it (settings, startup, Steam, mods placeholders).
#include "commands/dispatch.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"

namespace mv {
namespace {
namespace fs = std::filesystem;

// Adds two helpers to the shared command fixture. Every call goes through invoke on the fixture's
// app with the arguments as raw text, the same way a page call arrives.
class DispatchTest : public testing::CommandTest {
 protected:
  // The default body "{}" is an empty object, so a command that needs no keys gets a well-formed
  // body unless a test passes something else.
  Answer call(std::string_view name, std::string_view args = "{}") { return invoke(app_, name, args); }

  // Checks both the kind and the exact text. The name and body are streamed into each failure
  // message, so the failing case can be told apart when this runs inside a loop.
  void expect_error(std::string_view name, std::string_view args, const std::string& text) {
    Answer answer = call(name, args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << name << " " << args;
    EXPECT_EQ(answer.text, text) << name << " " << args;
  }
};

// Building a set from the list catches duplicates. If one name appeared twice among 26,
// names.size() would still be 26 but unique.size() would be 25. Each listed name must also be
// present.
TEST_F(DispatchTest, KnowsExactlyTheTwentySixNames) {
  auto names = command_names();
  EXPECT_EQ(names.size(), 26u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 26u);
  for (const char* name : {"games", "primary_action", "launch", "cancel", "verify", "uninstall", "set_disc_image",
                           "open_folder", "open_mod_manager", "check_updates", "settings", "set_library_dir",
                           "set_on_launch", "open_library", "startup", "steam_status", "add_to_steam", "game_mods",
                           "repository_mods", "install_mods", "take_recommended", "open_mods_folder",
                           "install_mod_file", "uninstall_mod", "set_mod_enabled", "import_hd_pack"}) {
    EXPECT_TRUE(unique.count(name)) << name;
  }
}

// Lookup is exact. A different case, a trailing space, a hyphen for an underscore and the empty
// name are all NotFound. The text carries the name as given, so "" yields "Command  not found"
// with two spaces.
TEST_F(DispatchTest, UnknownNamesAreNotFound) {
  for (std::string name : {"Games", "SETTINGS", "game", "games ", "", "set-library-dir", "invoke"}) {
    Answer answer = call(name);
    EXPECT_EQ(answer.kind, Answer::Kind::NotFound) << name;
    EXPECT_EQ(answer.text, "Command " + name + " not found");
  }
}

// Refusals made while reading arguments: nothing runs, nothing changes.
TEST_F(DispatchTest, ArgumentRefusals) {
  // reason_key is the key the refusal is tied to and reason is the text after the colon. The case
  // for "nosuchgame" shows that arguments are read before the game is looked up: a missing key is
  // reported even for an unknown id.
  struct Case {
    const char* name;
    const char* args;
    const char* reason_key;
    const char* reason;
  } cases[] = {
      {"primary_action", "{}", "id", "command primary_action missing required key id"},
      {"launch", "{}", "id", "command launch missing required key id"},
      {"cancel", "{\"ID\":\"ostrel\"}", "id", "command cancel missing required key id"},
      {"verify", "{}", "id", "command verify missing required key id"},
      {"uninstall", "{}", "id", "command uninstall missing required key id"},
      {"uninstall", "{\"id\":\"ostrel\"}", "everything", "command uninstall missing required key everything"},
      {"uninstall", "{\"id\":\"nosuchgame\"}", "everything", "command uninstall missing required key everything"},
      {"set_disc_image", "{\"id\":\"ostrel\"}", "path", "command set_disc_image missing required key path"},
      {"open_folder", "{}", "id", "command open_folder missing required key id"},
      {"open_mod_manager", "{}", "id", "command open_mod_manager missing required key id"},
      {"set_on_launch", "{}", "onLaunch", "command set_on_launch missing required key onLaunch"},
      {"game_mods", "{}", "id", "command game_mods missing required key id"},
      {"install_mods", "{\"id\":\"ostrel\"}", "modIds", "command install_mods missing required key modIds"},
      {"take_recommended", "{}", "id", "command take_recommended missing required key id"},
      {"open_mods_folder", "{}", "id", "command open_mods_folder missing required key id"},
      {"install_mod_file", "{\"id\":\"ostrel\"}", "path", "command install_mod_file missing required key path"},
      {"uninstall_mod", "{\"id\":\"ostrel\"}", "modId", "command uninstall_mod missing required key modId"},
      {"set_mod_enabled", "{\"id\":\"ostrel\",\"modId\":\"a\"}", "enabled",
       "command set_mod_enabled missing required key enabled"},
      {"import_hd_pack", "{}", "id", "command import_hd_pack missing required key id"},
      // Wrong types, in the JSON reader's words, with no place.
      {"cancel", "{\"id\":5}", "id", "invalid type: integer `5`, expected a string"},
      {"launch", "{\"id\":null}", "id", "invalid type: null, expected a string"},
      {"verify", "{\"id\":[\"ostrel\"]}", "id", "invalid type: sequence, expected a string"},
      {"uninstall", "{\"id\":\"ostrel\",\"everything\":\"yes\"}", "everything",
       "invalid type: string \"yes\", expected a boolean"},
      {"uninstall", "{\"id\":\"ostrel\",\"everything\":1}", "everything", "invalid type: integer `1`, expected a boolean"},
      {"set_disc_image", "{\"id\":\"ostrel\",\"path\":1.5}", "path", "invalid type: floating point `1.5`, expected a string"},
      {"set_library_dir", "{\"path\":false}", "path", "invalid type: boolean `false`, expected a string"},
      {"set_library_dir", "{\"path\":{}}", "path", "invalid type: map, expected a string"},
      {"set_on_launch", "{\"onLaunch\":\"Close\"}", "onLaunch",
       "unknown variant `Close`, expected one of `minimize`, `keep-open`, `close`"},
      {"set_on_launch", "{\"onLaunch\":{\"close\":1}}", "onLaunch", "invalid type: integer `1`, expected unit variant"},
      {"set_on_launch", "{\"onLaunch\":{\"close\":{}}}", "onLaunch", "invalid type: map, expected unit variant"},
      {"set_on_launch", "{\"onLaunch\":{\"shut\":null}}", "onLaunch",
       "unknown variant `shut`, expected one of `minimize`, `keep-open`, `close`"},
      {"set_on_launch", "{\"onLaunch\":{}}", "onLaunch", "invalid value: map, expected map with a single key"},
      {"set_on_launch", "{\"onLaunch\":{\"close\":null,\"minimize\":null}}", "onLaunch",
       "invalid value: map, expected map with a single key"},
      {"set_on_launch", "{\"onLaunch\":2}", "onLaunch", "invalid type: integer `2`, expected string or map"},
      {"set_on_launch", "{\"onLaunch\":null}", "onLaunch", "invalid type: null, expected string or map"},
      {"install_mods", "{\"id\":\"ostrel\",\"modIds\":\"a\"}", "modIds", "invalid type: string \"a\", expected a sequence"},
      {"take_recommended", "{\"id\":\"ostrel\",\"modIds\":[\"a\",2]}", "modIds",
       "invalid type: integer `2`, expected a string"},
      {"set_mod_enabled", "{\"id\":\"ostrel\",\"modId\":\"a\",\"enabled\":null}", "enabled",
       "invalid type: null, expected a boolean"},
      {"uninstall_mod", "{\"id\":\"ostrel\",\"modId\":-3}", "modId", "invalid type: integer `-3`, expected a string"},
      // The system would cut a path at a NUL and act on another one.
      {"set_library_dir", "{\"path\":\"/tmp/lib\\u0000/../../x\"}", "path", "a path cannot contain a NUL character"},
      {"set_disc_image", "{\"id\":\"ostrel\",\"path\":\"/d.iso\\u0000\"}", "path",
       "a path cannot contain a NUL character"},
      {"install_mod_file", "{\"id\":\"ostrel\",\"path\":\"\\u0000\"}", "path", "a path cannot contain a NUL character"},
      {"import_hd_pack", "{\"id\":\"ostrel\",\"path\":\"/p\\u0000\"}", "path", "a path cannot contain a NUL character"},
      // A body that is no JSON object has no keys.
      {"cancel", "[\"ostrel\"]", "id", "command cancel missing required key id"},
      {"cancel", "", "id", "command cancel missing required key id"},
      {"cancel", "{\"id\":", "id", "EOF while parsing a value at line 1 column 6"},
  };
  // Each case is checked twice, once from text and once from the parsed tree, and both must give
  // the same answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    // For example, cancel with "{}" must give "invalid args `id` for command `cancel`: command
    // cancel missing required key id".
    std::string text = fmt::format("invalid args `{}` for command `{}`: {}", c.reason_key, c.name, c.reason);
    expect_error(c.name, c.args, text);
    // The page's calls come as the tree the bridge parsed: the same refusal.
    auto tree = nlohmann::json::parse(c.args, nullptr, false);
    // The parse runs with exceptions off, so the empty and truncated bodies come back discarded
    // and are checked only as text. The array body parses, so it is checked both ways.
    if (tree.is_discarded()) continue;
    Answer answer = invoke(app_, c.name, json::from_tree(tree));
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, text);
  }
  // After every case, no event was sent and no settings file was written, which shows each refusal
  // happened before any work.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(fs::exists(settings_path()));
}

// With a repeated key, only the last value counts. The integer 7 is refused even though the first
// id was a valid string, and "bad" for onLaunch is overridden by the later "close", which is
// accepted.
TEST_F(DispatchTest, TheLastOfARepeatedKeyWins) {
  expect_error("cancel", R"({"id":"ostrel","id":7})", "invalid args `id` for command `cancel`: invalid type: integer `7`, expected a string");
  Answer answer = call("set_on_launch", R"({"onLaunch":"bad","onLaunch":"close"})");
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  EXPECT_EQ(nlohmann::json::parse(answer.text)["onLaunch"], "close");
}

// steam_status and settings read no keys, so even a body that is an array, has unrelated keys or
// is not JSON at all still gets an answer.
TEST_F(DispatchTest, CommandsWithoutArgumentsIgnoreTheBody) {
  for (const char* body : {"{}", "", "[1,2]", "{\"id\":5}", "not json"}) {
    EXPECT_EQ(call("steam_status", body).text, "null") << body;
    EXPECT_EQ(call("settings", body).kind, Answer::Kind::Value) << body;
  }
}

// "ostrel" exists but is not installed, so every mods command with complete arguments hits the
// mods lock. "Ostrel" differs only by case and is reported as no game, so the game check comes
// first and is case-sensitive.
TEST_F(DispatchTest, ModsCommandsCheckTheGameThenTheModsLock) {
  struct Case {
    const char* name;
    const char* rest;
  } cases[] = {
      {"install_mods", ",\"modIds\":[\"a\"]"},
      {"take_recommended", ",\"modIds\":[]"},
      {"install_mod_file", ",\"path\":\"/x.zip\""},
      {"uninstall_mod", ",\"modId\":\"a\""},
      {"set_mod_enabled", ",\"modId\":\"a\",\"enabled\":true"},
      {"import_hd_pack", ",\"path\":\"/pack\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(c.name, fmt::format("{{\"id\":\"ostrel\"{}}}", c.rest), "Install the game to add mods to it");
    expect_error(c.name, fmt::format("{{\"id\":\"Ostrel\"{}}}", c.rest), "no game called Ostrel");
  }
  // The views and the folder answer for a game that is not installed.
  Answer view = call("game_mods", "{\"id\":\"ostrel\"}");
  ASSERT_EQ(view.kind, Answer::Kind::Value) << view.text;
  EXPECT_EQ(nlohmann::json::parse(view.text)["locked"], "Install the game to add mods to it");
  Answer repository = call("repository_mods", "{}");
  ASSERT_EQ(repository.kind, Answer::Kind::Value) << repository.text;
  // The repository view answers at once with its registry still "checking" rather than failing.
  EXPECT_EQ(nlohmann::json::parse(repository.text)["registry"], "checking");
  EXPECT_EQ(call("open_mods_folder", "{\"id\":\"ostrel\"}").text, "null");
  // open_mods_folder answered null without showing any folder or sending any event for the
  // uninstalled game.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(app_->shown_folders.empty());
}

// Both the plain string "keep-open" and the single-key map form {"close":null} are accepted. The
// second call is the one left in the Launcher's settings.
TEST_F(DispatchTest, SetOnLaunchAcceptsBothForms) {
  Answer text = call("set_on_launch", R"({"onLaunch":"keep-open"})");
  ASSERT_EQ(text.kind, Answer::Kind::Value) << text.text;
  EXPECT_EQ(nlohmann::json::parse(text.text)["onLaunch"], "keep-open");
  Answer object = call("set_on_launch", R"({"onLaunch":{"close":null}})");
  ASSERT_EQ(object.kind, Answer::Kind::Value) << object.text;
  EXPECT_EQ(nlohmann::json::parse(object.text)["onLaunch"], "close");
  auto launcher = lock_launcher(*app_);
  EXPECT_EQ(launcher->settings.on_launch, OnLaunch::Close);
}

// A custom folder is set first so that the missing-path call can be seen to clear it. A missing
// path and an explicit null both leave customLibrary false. Each of the three calls sends one
// game-changed event, three in all.
TEST_F(DispatchTest, SetLibraryDirWithoutPathIsNull) {
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.library_dir = dir_ / "custom";
  }
  Answer missing = call("set_library_dir", "{}");
  ASSERT_EQ(missing.kind, Answer::Kind::Value) << missing.text;
  EXPECT_EQ(nlohmann::json::parse(missing.text)["customLibrary"], false);
  Answer chosen = call("set_library_dir", nlohmann::json({{"path", (dir_ / "lib").string()}}).dump());
  ASSERT_EQ(chosen.kind, Answer::Kind::Value) << chosen.text;
  EXPECT_EQ(nlohmann::json::parse(chosen.text)["customLibrary"], true);
  Answer null = call("set_library_dir", R"({"path":null})");
  EXPECT_EQ(nlohmann::json::parse(null.text)["customLibrary"], false);
  EXPECT_EQ(app_->events_named("game-changed").size(), 3u);
}

// startup reports no game and gamingMode false, and add_to_steam is refused outright. None of
// these three send an event.
TEST_F(DispatchTest, StartupAndSteam) {
  EXPECT_EQ(call("startup").text, R"({"game":null,"gamingMode":false})");
  EXPECT_EQ(call("steam_status").text, "null");
  expect_error("add_to_steam", "{}", "Adding to Steam is not available in this build");
  EXPECT_TRUE(app_->events().empty());
}

// ordered_json keeps keys in the order they appear in the text, while plain json would sort them.
// The order check therefore only works with ordered_json.
TEST_F(DispatchTest, SettingsAnswerKeepsFieldOrder) {
  Answer answer = call("settings");
  ASSERT_EQ(answer.kind, Answer::Kind::Value);
  auto view = nlohmann::ordered_json::parse(answer.text);
  std::vector<std::string> keys;
  for (auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"libraryDir", "defaultLibraryDir", "customLibrary", "onLaunch",
                                            "version", "platform"}));
}

// Commands that take no lock, and refusals made while reading arguments,
// answer even while another thread holds the Launcher lock.
TEST_F(DispatchTest, AnswersWithoutTheLockWhileAWorkerHoldsIt) {
  // The worker takes the Launcher lock and then raises held. The main thread waits for held before
  // calling, so every call below happens while the lock is taken.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, answered = false, gave_up = false;
  std::thread worker([&] {
    auto launcher = lock_launcher(*app_);
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    // Bounded, so a dispatcher that wrongly waits for the lock fails the test
    // instead of hanging it.
    gave_up = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  // These four answers must come without the Launcher lock: a command that takes no lock, a
  // command that is always refused, an argument refusal and an unknown name.
  Answer status = call("steam_status");
  Answer steam = call("add_to_steam");
  Answer refused = call("uninstall", R"({"id":"ostrel"})");
  Answer unknown = call("Games");
  {
    // answered is set under m so the worker's wait predicate sees it. The notify then wakes the
    // worker so it releases the Launcher lock.
    std::lock_guard lock(m);
    answered = true;
  }
  cv.notify_all();
  worker.join();
  // gave_up is true only if the worker waited the full ten seconds, which means the calls above
  // did not all return while the lock was held.
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(status.text, "null");
  EXPECT_EQ(steam.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.text, "invalid args `everything` for command `uninstall`: command uninstall missing required key everything");
  EXPECT_EQ(unknown.kind, Answer::Kind::NotFound);
}

// An application whose file manager throws, to reach the dispatcher's last resort.
class ThrowingApp : public testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  // open_library reaches this override, so the exception comes from inside a command body while
  // the Launcher is in use.
  Status show_folder(const fs::path&) override { throw std::runtime_error("file manager exploded"); }
};

// The Launcher here has no catalogue, only the two paths the commands need. The thrown text is
// appended to "The launcher could not finish open_library: ".
TEST(DispatchBoundaryTest, AnExceptionBecomesAnErrorAndReleasesTheLock) {
  testing::TempDir dir;
  auto app = std::make_shared<ThrowingApp>(dir.path());
  Launcher launcher;
  launcher.default_library_dir = dir / "games";
  launcher.settings_path = dir / "settings.json";
  app->install(std::move(launcher));
  Answer answer = invoke(app, "open_library", "{}");
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.text, "The launcher could not finish open_library: file manager exploded");
  // The lock is free again.
  EXPECT_EQ(invoke(app, "settings", "{}").kind, Answer::Kind::Value);
}

}  // namespace
}  // namespace mv
