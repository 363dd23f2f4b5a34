/*
 * Checks that start_refresh replaces a game's and the repository's earlier failures with what a
 * local HttpServer serves: a release manifest, a changelog and a mod index. Results come back as
 * app events. The test waits for one "mods-changed" and two "game-changed" events, then reads the
 * launcher state under lock_launcher.
 */
#include "commands/start_refresh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "core/catalogue.h"

namespace mv {
namespace {

TEST(StartRefreshTest, ChecksEveryGameAndTheRepositoryAgainstTheServers) {
  testing::TempDir dir;
  testing::HttpServer server;
  testing::PlainHttp plain_http;  // the server speaks plain http
  server.set("/latest.json", {200, R"({"schema":2,"version":"0.2.0","date":"2026-12-01","notes":null,
      "builds":{"linux":{"game":{"file":"o.tar.gz","size":5,"sha256":"ab"}}}})"});
  server.set("/CHANGELOG.md", {200, "## 0.2.0\nFresh notes.\n"});
  server.set("/mods/index.json", {200, R"({"mods":[{"game":"the-halvory-remaster","id":"lamps",
      "name":"Lamps","description":"d","author":"a","version":"1.0.0","file":"lamps.zip","size":3,
      "url":"http://127.0.0.1/lamps.zip"}]})"});
  // No recommendations document: a missing one counts as an empty list.

  auto app = std::make_shared<testing::FakeApp>(dir.path());
  Launcher launcher;
  launcher.games = builtin_catalogue();
  // The built-in game is pointed at the test server, so no other host is contacted.
  launcher.games[0].engine->manifest_url = server.url("/latest.json");
  launcher.games[0].engine->changelog_url = server.url("/CHANGELOG.md");
  // Failed states at the start show that the refresh replaces them, first with "checking" and then
  // with the fetched result.
  launcher.games[0].remote = RemoteFailed{"earlier failure"};
  launcher.registry = RegistryFailed{"earlier failure"};
  app->install(std::move(launcher));

  start_refresh(app, RepositoryUrls{server.url("/mods/index.json"), server.url("/mods/recommended.json")});

  ASSERT_TRUE(app->wait_for("mods-changed"));
  // The first game view carries "checking" and the last the parsed manifest. No install is known,
  // so the status is "not-installed".
  ASSERT_TRUE(app->wait_for("game-changed", 2));
  auto views = app->events_named("game-changed");
  EXPECT_EQ(nlohmann::json::parse(views.front().payload)["remote"], "checking");
  auto last = nlohmann::json::parse(views.back().payload);
  EXPECT_EQ(last["remote"], "ready");
  EXPECT_EQ(last["latestVersion"], "0.2.0");
  EXPECT_EQ(last["status"], "not-installed");
  // The intro is the text under the changelog's "## 0.2.0" heading.
  EXPECT_EQ(last["releases"][0]["intro"], "Fresh notes.");
  EXPECT_EQ(app->events_named("mods-changed")[0].payload, "null");

  auto state = lock_launcher(*app);
  auto* ready = std::get_if<RegistryReady>(&state->registry);
  ASSERT_NE(ready, nullptr);
  ASSERT_EQ(ready->mods.size(), 1u);
  EXPECT_EQ(ready->mods[0].id, "lamps");
  EXPECT_TRUE(state->recommended.empty());
}

}  // namespace
}  // namespace mv
