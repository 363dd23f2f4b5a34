/*
 * Drives check_release against a local plain-HTTP server that serves a release manifest and a
 * changelog, then inspects the shared launcher state through lock_launcher and the events FakeApp
 * records. The fixture points the first built-in catalogue game at that server and remembers its
 * built-in releases, so tests can tell fresh notes from kept ones. Helpers write an install record
 * or a pending play request straight into the shared state before a check runs. The tests then
 * follow how one check settles the game's remote state, its release list and any pending play.
 */
#include "releases/release_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "common/throwing_app.h"
#include "core/catalogue.h"
#include "core/game_view.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::HttpServer;
using testing::Reply;
using testing::TempDir;

// The manifest offers 0.2.0 with one Linux game build; install() writes the same archive name,
// size and hash into its record.
constexpr std::string_view kManifest = R"({"schema":2,"version":"0.2.0","date":"2025-06-01","notes":"n",
"builds":{"linux":{"game":["engine-linux.tar.gz",100,"ab"]}}})";
// Holds a single 0.2.0 section, so a check that reads it leaves exactly one release in the game's
// list.
constexpr std::string_view kChangelog = "# Changelog\n\n## 0.2.0\nFresh notes.\n### New\n- A thing.\n";

class ReleaseCheck : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(dir.path());
  HttpServer server;
  testing::PlainHttp plain_http;  // the server speaks plain http
  // The first game's releases as the catalogue built them, copied before any check so tests can
  // see whether a check kept them.
  std::vector<Release> builtin;

  void SetUp() override {
    server.set("/latest.json", Reply{200, std::string(kManifest), "application/json"});
    server.set("/CHANGELOG.md", Reply{200, std::string(kChangelog), "text/plain"});
    Launcher launcher;
    launcher.games = builtin_catalogue();
    // An ASSERT here ends the test before games[0] is indexed on an empty catalogue.
    ASSERT_FALSE(launcher.games.empty());
    Game& game = launcher.games[0];
    game.engine->manifest_url = server.url("/latest.json");
    game.engine->changelog_url = server.url("/CHANGELOG.md");
    builtin = game.releases;
    app->install(std::move(launcher));
  }

  void check() { check_release(app, server.url("/latest.json"), server.url("/CHANGELOG.md"), 0); }

  // Installs the game on disk (record only) at `version`.
  void install(const std::string& version) {
    auto launcher = lock_launcher(*app);
    Record record;
    record.version = version;
    record.platform = "linux";
    record.archive = Build{"engine-linux.tar.gz", 100, "ab"};
    fs::create_directories(dir.path() / "Ostrel");
    // Only the in-memory install state and an empty folder are set up; no game files are written,
    // so the executable is absent unless a test writes it.
    launcher->games[0].installed = Installed{dir.path() / "Ostrel", record};
  }

  void want_play(const std::string& id) {
    auto launcher = lock_launcher(*app);
    launcher->play = id;
    // play names the game id and play_pending marks the request as not yet decided; a check that
    // decides it clears the flag.
    launcher->play_pending = true;
  }
};

TEST_F(ReleaseCheck, StoresTheReleaseAndFreshPatchNotes) {
  check();
  auto launcher = lock_launcher(*app);
  const Game& game = launcher->games[0];
  const auto* ready = std::get_if<RemoteReady>(&game.remote);
  ASSERT_NE(ready, nullptr) << remote_text(game.remote);
  EXPECT_EQ(ready->release.version, "0.2.0");
  EXPECT_EQ(ready->release.date, "2025-06-01");
  ASSERT_NE(platform_build(ready->release.builds, PackageKind::Game), nullptr);
  ASSERT_EQ(game.releases.size(), 1u);
  EXPECT_EQ(game.releases[0].version, "0.2.0");
  // Exactly one game-changed event for the one check.
  EXPECT_EQ(app->events_named("game-changed").size(), 1u);
}

TEST_F(ReleaseCheck, AnUnreachableManifestFailsWithTheAddress) {
  check_release(app, server.url("/nothing.json"), server.url("/CHANGELOG.md"), 0);
  auto launcher = lock_launcher(*app);
  const auto* failed = std::get_if<RemoteFailed>(&launcher->games[0].remote);
  ASSERT_NE(failed, nullptr);
  // rfind(prefix, 0) == 0 is a starts-with test: the error begins with the unreachable address,
  // and the transport's own text follows the colon.
  EXPECT_EQ(failed->error.rfind("cannot read " + server.url("/nothing.json") + ": ", 0), 0u) << failed->error;
  EXPECT_EQ(app->events_named("game-changed").size(), 1u);
}

TEST_F(ReleaseCheck, AnUnreadableManifestKeepsTheReadersText) {
  // schema arrives as a string; the reader's message points at column 13, the closing quote of "2"
  // when the opening brace is column 1.
  server.set("/latest.json", Reply{200, R"({"schema":"2","version":"1"})", "application/json"});
  check();
  auto launcher = lock_launcher(*app);
  const auto* failed = std::get_if<RemoteFailed>(&launcher->games[0].remote);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, server.url("/latest.json") +
                               " is not a release manifest: invalid type: string \"2\", expected u32 at line 1 column 13");
}

TEST_F(ReleaseCheck, AMissingOrEmptyChangelogKeepsTheBuiltInNotes) {
  ASSERT_FALSE(builtin.empty());
  // A changelog address with no served reply: the check still ends ready, and the releases stay as
  // the catalogue built them.
  check_release(app, server.url("/latest.json"), server.url("/missing.md"), 0);
  {
    auto launcher = lock_launcher(*app);
    EXPECT_EQ(launcher->games[0].releases, builtin);
    EXPECT_TRUE(std::holds_alternative<RemoteReady>(launcher->games[0].remote));
  }
  // A changelog with no release section is treated like a missing one.
  server.set("/CHANGELOG.md", Reply{200, "nothing that looks like a release", "text/plain"});
  check();
  auto launcher = lock_launcher(*app);
  EXPECT_EQ(launcher->games[0].releases, builtin);
}

TEST_F(ReleaseCheck, PlayIsDroppedForAGameThatIsNotInstalledOrHasAnUpdate) {
  // First pass: nothing installed. Second pass: 0.1.1 installed while the manifest offers 0.2.0.
  // In both the request is cleared, nothing launches and no toast appears.
  for (bool installed : {false, true}) {
    if (installed) install("0.1.1");  // the manifest offers 0.2.0: an update waits
    want_play("ostrel");
    check();
    // This lock lives to the end of the iteration; install() and want_play() in the next pass lock
    // the launcher again, so it must be released first.
    auto launcher = lock_launcher(*app);
    EXPECT_FALSE(launcher->play_pending);
    EXPECT_FALSE(launcher->quit_after_game);
    EXPECT_FALSE(launcher->games[0].job);
  }
  EXPECT_TRUE(app->events_named("toast").empty());
}

TEST_F(ReleaseCheck, PlayForAnotherIdStaysPending) {
  install("0.2.0");
  // A request naming another id is left for that game: play_pending stays set and no job starts
  // here.
  want_play("someone-else");
  check();
  auto launcher = lock_launcher(*app);
  EXPECT_TRUE(launcher->play_pending);
  EXPECT_FALSE(launcher->games[0].job);
}

TEST_F(ReleaseCheck, PlayOfAnInstalledGameWithoutItsExecutableShowsTheFailure) {
  install("0.2.0");
  want_play("ostrel");
  // The network being down does not stop the launch: an installed game whose
  // check failed still counts as installed.
  check_release(app, server.url("/down.json"), server.url("/down.md"), 0);
  {
    auto launcher = lock_launcher(*app);
    EXPECT_FALSE(launcher->play_pending);
    EXPECT_TRUE(std::holds_alternative<RemoteFailed>(launcher->games[0].remote));
  }
  auto toasts = app->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  auto toast = nlohmann::json::parse(toasts[0].payload);
  EXPECT_EQ(toast["error"], true);
  std::string message = toast["message"];
  // The message starts with the failure prefix and goes on to name the missing executable.
  EXPECT_EQ(message.rfind("The game failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("is missing; verify the game"), std::string::npos) << message;

  // A later check never launches again.
  app->clear_events();
  // play_pending was cleared by the first check, so this one has no play to decide.
  check();
  EXPECT_TRUE(app->events_named("toast").empty());
}

TEST_F(ReleaseCheck, PlayStartsAnInstalledUpToDateGame) {
  install("0.2.0");
  std::string exe;
  {
    auto launcher = lock_launcher(*app);
    exe = launcher->games[0].engine->exe;
  }
  fs::path program = dir.path() / "Ostrel" / exe;
  // Writes a script that exits 0 at the engine's exe path inside the install folder; owner_all
  // gives it the execute bit.
  testing::write_text(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  want_play("ostrel");
  check();
  {
    auto launcher = lock_launcher(*app);
    EXPECT_FALSE(launcher->play_pending);
    // A launched game sets quit_after_game and a Playing job on the game.
    EXPECT_TRUE(launcher->quit_after_game);
    ASSERT_TRUE(launcher->games[0].job);
    EXPECT_EQ(launcher->games[0].job->kind, JobKind::Playing);
  }
  // Let the watcher see the game end before the folders go.
  for (int k = 0; k < 2000; k++) {
    {
      // Polls up to 2000 times at 5 ms, about 10 seconds, until the job clears.
      auto launcher = lock_launcher(*app);
      if (!launcher->games[0].job) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A game that exits cleanly raises no toast.
  EXPECT_TRUE(app->events_named("toast").empty());
}

TEST_F(ReleaseCheck, WhatEscapesACheckFailsItAndStillDecidesThePlay) {
  // The check's own store throws (its first game-changed): the thread reports
  // a failed check instead of ending the program, and the pending play of
  // this game is decided, without a launch.
  auto throwing = std::make_shared<testing::ThrowingApp>(dir.path(), "game-changed");
  {
    auto launcher = lock_launcher(*app);
    // A copy of the fixture's state, with a pending play for ostrel and an installed 0.2.0 record,
    // goes into the throwing app.
    Launcher copy = *launcher;
    copy.play = "ostrel";
    copy.play_pending = true;
    Record record;
    record.version = "0.2.0";
    record.platform = "linux";
    copy.games[0].installed = Installed{dir.path() / "Ostrel", record};
    throwing->install(std::move(copy));
  }
  check_release(throwing, server.url("/latest.json"), server.url("/CHANGELOG.md"), 0);
  auto launcher = lock_launcher(*throwing);
  const auto* failed = std::get_if<RemoteFailed>(&launcher->games[0].remote);
  ASSERT_NE(failed, nullptr) << remote_text(launcher->games[0].remote);
  // The caught exception's text is wrapped with this fixed prefix; kThrownText is what ThrowingApp
  // throws.
  EXPECT_EQ(failed->error, "the release check stopped: " + std::string(testing::kThrownText));
  EXPECT_FALSE(launcher->play_pending);
  EXPECT_FALSE(launcher->quit_after_game);
  EXPECT_FALSE(launcher->games[0].job);
  // The failed state went out to the page.
  auto changed = throwing->events_named("game-changed");
  // Only one game-changed event is recorded, and it carries remote "failed": the emission that
  // threw added none.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(changed[0].payload)["remote"], "failed");
}

}  // namespace
}  // namespace mv
