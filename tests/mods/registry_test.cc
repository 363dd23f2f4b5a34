/*
 * Tests fetch_mods_registry against a local plain-http server that serves the index and the
 * recommendations documents. Each test checks whether launcher->registry ends Ready or Failed,
 * which recommendations are stored, and the mods-changed event. game_registry_mods' filtering by
 * game and serialize_registry_mod's output are checked as well.
 */
#include "mods/registry.h"

#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "common/throwing_app.h"
#include "core/catalogue.h"

namespace mv {
namespace {

using testing::FakeApp;
using testing::HttpServer;
using testing::Reply;
using testing::TempDir;

// extra is spliced in before the closing brace to add fields to an otherwise complete record.
std::string mod_json(const std::string& game, const std::string& id, const std::string& extra = "") {
  return R"({"game":")" + game + R"(","id":")" + id +
         R"(","name":"N","description":"D","author":"A","version":"1.0.0","file":")" + id +
         R"(.zip","size":12,"url":"https://files.example/)" + id + R"(.zip")" + extra + "}";
}

class Registry : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(dir.path());
  HttpServer server;
  testing::PlainHttp plain_http;  // the server speaks plain http
  RepositoryUrls urls{server.url("/mods/index.json"), server.url("/mods/recommended.json")};
  std::string key;

  // Game 1, "later", has no engine, which is what the no-engine check relies on. The stale "old"
  // recommendation shows whether a fetch replaced the list. key is the first game's engine mods
  // key, used as the game field of that game's records.
  void SetUp() override {
    Launcher launcher;
    launcher.games = builtin_catalogue();
    key = launcher.games[0].engine->mods_key;
    Game bare;
    bare.id = "later";
    launcher.games.push_back(bare);
    launcher.recommended = {Recommended{"old", "old", std::nullopt}};
    app->install(std::move(launcher));
  }

  void fetch() { fetch_mods_registry(app, http_agent(), urls); }
  void index(const std::string& body, int status = 200) {
    server.set("/mods/index.json", Reply{status, body, "application/json"});
  }
  void recommended(const std::string& body) {
    server.set("/mods/recommended.json", Reply{200, body, "application/json"});
  }
};

TEST_F(Registry, ReadyWithEveryModAndTheRecommendations) {
  // Three records: a for this game, b for another, and a again.
  index(R"({"mods":[)" + mod_json(key, "a") + "," + mod_json("other-game", "b") + "," + mod_json(key, "a") + "]}");
  recommended(R"({"schema":1,"mods":[{"game":")" + key + R"(","id":"a","reason":"good"}]})");
  fetch();
  auto events = app->events_named("mods-changed");
  ASSERT_EQ(events.size(), 1u);
  // A single mods-changed event with a null payload.
  EXPECT_EQ(events[0].payload, "null");
  auto launcher = lock_launcher(*app);
  const auto* ready = std::get_if<RegistryReady>(&launcher->registry);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->mods.size(), 3u);
  ASSERT_EQ(launcher->recommended.size(), 1u);
  EXPECT_EQ(launcher->recommended[0].reason, "good");

  auto mine = game_registry_mods(*launcher, 0);
  ASSERT_EQ(mine.size(), 2u);  // the other game's mod is left out, the duplicate kept
  EXPECT_EQ(mine[0]->id, "a");
  EXPECT_EQ(mine[1]->id, "a");
  EXPECT_TRUE(game_registry_mods(*launcher, 1).empty());  // no engine
}

// Neither path is set on the server, and the result is a ready, empty repository that clears the
// old recommendations.
TEST_F(Registry, AMissingIndexIsAnEmptyRepository) {
  fetch();  // neither document exists
  auto launcher = lock_launcher(*app);
  const auto* ready = std::get_if<RegistryReady>(&launcher->registry);
  ASSERT_NE(ready, nullptr);
  EXPECT_TRUE(ready->mods.empty());
  EXPECT_TRUE(launcher->recommended.empty());
}

// The error starts with the index URL and mentions the 500 status, while the recommendations are
// still read.
TEST_F(Registry, AServerErrorFailsWithTheChain) {
  index("oops", 500);
  recommended(R"({"schema":1,"mods":[{"game":"g","id":"a"}]})");
  fetch();
  auto launcher = lock_launcher(*app);
  const auto* failed = std::get_if<RegistryFailed>(&launcher->registry);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.rfind("cannot read " + urls.index + ": ", 0), 0u) << failed->error;
  EXPECT_NE(failed->error.find("500"), std::string::npos);
  EXPECT_EQ(launcher->recommended.size(), 1u);  // fetched whatever the index gave
  EXPECT_TRUE(game_registry_mods(*launcher, 0).empty());
}

// The second record lacks name, and no mod is kept from the index.
TEST_F(Registry, OneBadRecordFailsTheWholeIndex) {
  index(R"({"mods":[)" + mod_json(key, "a") + R"(,{"game":"g","id":"b"}]})");
  fetch();
  auto launcher = lock_launcher(*app);
  const auto* failed = std::get_if<RegistryFailed>(&launcher->registry);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.rfind("the mods index is not readable: missing field `name` at line 1 column ", 0), 0u)
      << failed->error;
}

TEST_F(Registry, RecommendationsOfAnotherSchemaOrUnreadableAreEmpty) {
  index(R"({"mods":[]})");
  // Both a schema 2 document and text that is not JSON leave the registry Ready with no
  // recommendations.
  for (std::string doc : {R"({"schema":2,"mods":[{"game":"g","id":"a"}]})", "not json"}) {
    recommended(doc);
    fetch();
    auto launcher = lock_launcher(*app);
    EXPECT_TRUE(std::holds_alternative<RegistryReady>(launcher->registry)) << doc;
    EXPECT_TRUE(launcher->recommended.empty()) << doc;
  }
}

TEST_F(Registry, NothingIsListedWhileChecking) {
  index(R"({"mods":[)" + mod_json(key, "a") + "]}");
  fetch();
  auto launcher = lock_launcher(*app);
  // Forced back to checking after a ready fetch: the mods already fetched are then not listed.
  launcher->registry = RegistryChecking{};
  EXPECT_TRUE(game_registry_mods(*launcher, 0).empty());
}

TEST(SerializeRegistryMod, WritesEveryKeyWithNullsForAbsentOptionals) {
  // Positional fields; the three nullopt slots are homepage, date and sha256, which the dump shows
  // as null.
  RegistryMod mod{"g", "m", "Name", "Desc", std::nullopt, "Author", "1.0.0", std::nullopt, "m.zip", 5, std::nullopt,
                  "https://files.example/m.zip"};
  nlohmann::json object = nlohmann::json::object();
  // serialize_registry_mod adds to the object it is given, so this key must survive.
  object["installedVersion"] = nullptr;  // a view's own key stays
  serialize_registry_mod(mod, object);
  EXPECT_EQ(object.dump(),
            R"({"author":"Author","date":null,"description":"Desc","file":"m.zip","game":"g","homepage":null,)"
            R"("id":"m","installedVersion":null,"name":"Name","sha256":null,"size":5,)"
            R"("url":"https://files.example/m.zip","version":"1.0.0"})");
  mod.homepage = "h";
  mod.date = "d";
  mod.sha256 = "ab";
  nlohmann::json full;
  serialize_registry_mod(mod, full);
  EXPECT_EQ(full["homepage"], "h");
  EXPECT_EQ(full["date"], "d");
  EXPECT_EQ(full["sha256"], "ab");
  // The size stays an unsigned JSON number.
  EXPECT_TRUE(full["size"].is_number_unsigned());
}

TEST_F(Registry, WhatEscapesTheFetchFailsTheRepository) {
  // The store's event throws: the thread reports a failed repository instead
  // of ending the program, and the page hears of it.
  index(R"({"mods":[)" + mod_json(key, "a") + "]}");
  // Copies the launcher state into an app that throws when mods-changed is emitted.
  auto throwing = std::make_shared<testing::ThrowingApp>(dir.path(), "mods-changed");
  {
    auto launcher = lock_launcher(*app);
    throwing->install(*launcher);
  }
  fetch_mods_registry(throwing, http_agent(), urls);
  auto launcher = lock_launcher(*throwing);
  const auto* failed = std::get_if<RegistryFailed>(&launcher->registry);
  ASSERT_NE(failed, nullptr) << registry_text(launcher->registry);
  EXPECT_EQ(failed->error, "the mods repository check stopped: " + std::string(testing::kThrownText));
  auto events = throwing->events_named("mods-changed");
  ASSERT_EQ(events.size(), 1u);
  // The failure is still announced with a single null-payload event.
  EXPECT_EQ(events[0].payload, "null");
}

}  // namespace
}  // namespace mv
