/*
 * Tests how a game's status is chosen, the two JSON forms of a game's view, install folders,
 * find_game and the built-in catalogue. Helpers build a launcher from the built-in catalogue, an
 * Installed value with a record, and a RemoteReady release whose builds are keyed by platform and
 * package kind. The status test runs a table of cases through one body: each case sets
 * coming_soon, a job, an installed record and the remote state on the first game, then compares
 * status texts. The view tests read game_view_event's text, which keeps key order, and
 * game_view_value's tree, which sorts keys.
 */
#include "core/game_view.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "core/catalogue.h"

namespace mv {
namespace {
namespace fs = std::filesystem;

// With no library setting, "/lib/games" is the library folder that an uninstalled game's
// installDir is built from.
Launcher launcher_with_catalogue() {
  Launcher l;
  l.games = builtin_catalogue();
  l.default_library_dir = "/lib/games";
  return l;
}

// Defaults to an installed Game package for linux in "/inst". Tests that need a real folder pass
// one.
Installed installed(std::string version, PackageKind package = PackageKind::Game, fs::path dir = "/inst") {
  Record r;
  r.version = std::move(version);
  r.package = package;
  r.platform = "linux";
  return Installed{std::move(dir), std::move(r)};
}

// Every build in the release gets the same 1,500,000-byte size, so the view's download size is
// known in advance.
RemoteState ready(std::string version, std::vector<std::pair<std::string, PackageKind>> builds) {
  LatestRelease release;
  release.version = std::move(version);
  for (auto& [platform, kind] : builds) release.builds[platform][kind] = Build{"f.tar.gz", 1'500'000, "ab"};
  return RemoteReady{std::move(release)};
}

struct StatusCase {
  const char* name;
  bool coming_soon;
  std::optional<JobKind> job;
  std::optional<std::string> installed_version;
  PackageKind installed_package;
  RemoteState remote;
  GameStatus expected;
};

class GameStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GameStatusTest, FirstMatchingRuleWins) {
  const StatusCase& c = GetParam();
  Launcher l = launcher_with_catalogue();
  Game& g = l.games[0];
  g.coming_soon = c.coming_soon;
  if (c.job) {
    // emplace makes a fresh Job; its label and kind are then set, and the kind is what the status
    // rules read.
    g.job.emplace().label = "x";
    g.job->kind = *c.job;
  }
  if (c.installed_version) g.installed = installed(*c.installed_version, c.installed_package);
  g.remote = c.remote;
  // Statuses are compared through status_text, so the comparison works on the texts the view would
  // show.
  EXPECT_EQ(status_text(game_status(l.games, 0)), status_text(c.expected));
}

const std::vector<std::pair<std::string, PackageKind>> kLinuxGame = {{"linux", PackageKind::Game}};

// Cases run in rule order. coming_soon beats a job, a Playing job beats other jobs, and an
// uninstalled game needs a build for linux to be offered. An installed game is updatable when the
// latest version text differs in any way, even when it is older or only "0.1" against "0.1.0". If
// no build exists for the installed package, the game counts as plain installed.
INSTANTIATE_TEST_SUITE_P(
    Rules, GameStatusTest,
    ::testing::Values(
        StatusCase{"coming_soon_beats_job", true, JobKind::Installing, {}, PackageKind::Game, RemoteNone{},
                   GameStatus::ComingSoon},
        StatusCase{"playing", false, JobKind::Playing, "0.1.1", PackageKind::Game, RemoteChecking{},
                   GameStatus::Running},
        StatusCase{"busy", false, JobKind::Verifying, "0.1.1", PackageKind::Game, RemoteChecking{}, GameStatus::Busy},
        StatusCase{"offered", false, {}, {}, PackageKind::Game, ready("0.1.1", kLinuxGame), GameStatus::NotInstalled},
        StatusCase{"checking_not_installed", false, {}, {}, PackageKind::Game, RemoteChecking{},
                   GameStatus::Unavailable},
        StatusCase{"failed_not_installed", false, {}, {}, PackageKind::Game, RemoteFailed{"x"},
                   GameStatus::Unavailable},
        StatusCase{"other_platform_only", false, {}, {}, PackageKind::Game,
                   ready("0.1.1", {{"windows", PackageKind::Game}}), GameStatus::Unavailable},
        StatusCase{"installed_check_failed", false, {}, "0.1.1", PackageKind::Game, RemoteFailed{"x"},
                   GameStatus::Installed},
        StatusCase{"up_to_date", false, {}, "0.1.1", PackageKind::Game, ready("0.1.1", kLinuxGame),
                   GameStatus::Installed},
        StatusCase{"older_latest_differs", false, {}, "0.1.1", PackageKind::Game, ready("0.1.0", kLinuxGame),
                   GameStatus::UpdateAvailable},
        StatusCase{"texts_compared_not_versions", false, {}, "0.1", PackageKind::Game, ready("0.1.0", kLinuxGame),
                   GameStatus::UpdateAvailable},
        StatusCase{"no_build_of_installed_package", false, {}, "0.1.0", PackageKind::Materials,
                   ready("0.1.1", kLinuxGame), GameStatus::Installed}),
    [](const auto& info) { return info.param.name; });

// ordered_json keeps keys in parse order, so the collected list is the order the event wrote them.
// A fresh catalogue game is still checking and not installed, which is why many values are null.
TEST(GameViewTest, EventListsEveryKeyInOrderWithNulls) {
  Launcher l = launcher_with_catalogue();
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(game_view_event(l, 0));
  std::vector<std::string> keys;
  for (auto& [key, value] : v.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "id", "title", "shortTitle", "origin", "tagline", "about", "website", "bugs", "folder", "comingSoon",
      "releases", "news", "status", "busyTitle", "busyLabel", "busyDetail", "progress", "cancellable", "remote",
      "remoteError", "installedVersion", "installedPackage", "latestVersion", "releaseDate", "releaseNotes",
      "downloadSize", "installDir", "discImage", "canChooseDisc", "hasModManager"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(v["status"], "unavailable");
  EXPECT_EQ(v["remote"], "checking");
  EXPECT_EQ(v["busyTitle"], "");
  EXPECT_EQ(v["cancellable"], false);
  for (const char* key : {"progress", "remoteError", "installedVersion", "installedPackage", "latestVersion",
                          "releaseDate", "releaseNotes", "downloadSize", "discImage"}) {
    EXPECT_TRUE(v[key].is_null()) << key;
  }
  // For an uninstalled game this is the default library plus the game's folder name.
  EXPECT_EQ(v["installDir"], "/lib/games/Marrowvane Ostrel");
  EXPECT_EQ(v["canChooseDisc"], false);
  EXPECT_EQ(v["hasModManager"], false);
  EXPECT_EQ(v["releases"][0]["version"], "0.1.1");
  // The second news item links to the same address as the bugs link.
  EXPECT_EQ(v["news"][1]["url"], v["bugs"]);
}

TEST(GameViewTest, ProgressIsShortestFloatTextInEventAndWidenedInAnswer) {
  Launcher l = launcher_with_catalogue();
  Job& job = l.games[0].job.emplace();
  job.label = "Unpacking";
  job.progress = 0.1f;
  job.cancellable = true;
  job.kind = JobKind::Installing;
  std::string event = game_view_event(l, 0);
  // Stored as the float 0.1f, the event writes the shortest text that reads back as that float,
  // which is "0.1".
  EXPECT_NE(event.find("\"progress\":0.1,"), std::string::npos) << event;
  EXPECT_NE(event.find("\"busyTitle\":\"Installing\",\"busyLabel\":\"Unpacking\""), std::string::npos);
  // The answer tree widens the float, so the value is about 0.10000000149 and not the double 0.1.
  EXPECT_EQ(game_view_value(l, 0)["progress"].get<double>(), static_cast<double>(0.1f));

  l.games[0].job->progress = 1.0f;
  // A whole value still keeps its decimal point.
  EXPECT_NE(game_view_event(l, 0).find("\"progress\":1.0,"), std::string::npos);
  // NaN has no JSON number, so both forms show null.
  l.games[0].job->progress = std::nanf("");
  EXPECT_NE(game_view_event(l, 0).find("\"progress\":null,"), std::string::npos);
  EXPECT_TRUE(game_view_value(l, 0)["progress"].is_null());
}

TEST(GameViewTest, AnswerTreeSortsKeys) {
  Launcher l = launcher_with_catalogue();
  std::string text = game_view_value(l, 0).dump();
  // The tree's object sorts its keys, so "about" comes first. The nested art object is sorted too.
  EXPECT_TRUE(text.starts_with("{\"about\":")) << text.substr(0, 40);
  EXPECT_NE(text.find("{\"art\":"), std::string::npos);
}

TEST(GameViewTest, InstalledGameShowsRecordAndModManager) {
  testing::TempDir tmp;
  Launcher l = launcher_with_catalogue();
  l.settings.library_dir = "/elsewhere";
  l.games[0].installed = installed("0.1.0", PackageKind::Game, tmp.path());
  l.games[0].remote = ready("0.1.1", kLinuxGame);
  l.games[0].disc_image = tmp / "Halvory.iso";
  // The installed record's folder wins over the library setting. 1,500,000 bytes is shown rounded
  // as "2 MB". A known disc image enables choosing a disc.
  auto v = game_view_value(l, 0);
  EXPECT_EQ(v["status"], "update-available");
  EXPECT_EQ(v["installDir"], tmp.path().string());
  EXPECT_EQ(v["installedVersion"], "0.1.0");
  EXPECT_EQ(v["installedPackage"], "game");
  EXPECT_EQ(v["latestVersion"], "0.1.1");
  EXPECT_EQ(v["downloadSize"], "2 MB");
  EXPECT_EQ(v["discImage"], (tmp / "Halvory.iso").string());
  EXPECT_EQ(v["canChooseDisc"], true);
  EXPECT_EQ(v["hasModManager"], false);
  // hasModManager is true only once an entry with this name exists in the install folder.
  fs::create_directory(tmp / "halvory-mod-manager");  // any kind of entry counts
  EXPECT_EQ(game_view_value(l, 0)["hasModManager"], true);
}

TEST(GameViewTest, NotInstalledFollowsTheLibrarySetting) {
  Launcher l = launcher_with_catalogue();
  l.settings.library_dir = "/mine";
  // The library setting replaces the default library folder, and the game's folder name is
  // appended.
  EXPECT_EQ(install_dir(l, 0), fs::path("/mine/Marrowvane Ostrel"));
  EXPECT_EQ(library_dir(l), fs::path("/mine"));
}

TEST(FindGameTest, MatchesExactly) {
  auto games = builtin_catalogue();
  ASSERT_TRUE(find_game(games, "ostrel"));
  EXPECT_EQ(*find_game(games, "ostrel"), 0u);
  // Lookup is case-sensitive, and the error names the id as given.
  auto upper = find_game(games, "OSTREL");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().text(), "no game called OSTREL");
}

TEST(CatalogueTest, StartsCheckingWithEmbeddedNotes) {
  auto games = builtin_catalogue();
  ASSERT_EQ(games.size(), 1u);
  const Game& g = games[0];
  EXPECT_EQ(g.title, "Marrowvane: Ostrel");
  EXPECT_EQ(g.origin, "Halvory \xC2\xB7 PlayStation 2 \xC2\xB7 2002");
  // Catalogue games start in the checking state before any remote check has run.
  EXPECT_TRUE(std::holds_alternative<RemoteChecking>(g.remote));
  ASSERT_EQ(g.releases.size(), 2u);
  EXPECT_EQ(g.releases[0].version, "0.1.1");
  ASSERT_EQ(g.releases[0].sections.size(), 2u);
  EXPECT_EQ(g.releases[0].sections[0].title, "New");
  EXPECT_EQ(g.releases[0].sections[0].items.size(), 3u);
  EXPECT_EQ(g.releases[0].sections[0].items[0].lead, "macOS");
  EXPECT_EQ(g.releases[0].sections[1].items.size(), 5u);
  EXPECT_EQ(g.releases[1].version, "0.1.0");
  EXPECT_EQ(g.releases[1].intro, "The first test release, for Windows and Linux.");
  EXPECT_TRUE(g.releases[1].sections.empty());
  ASSERT_TRUE(g.engine);
  // The engine's download base ends with a slash.
  EXPECT_TRUE(g.engine->download_base.ends_with("/"));
  EXPECT_EQ(g.news.size(), 3u);
}

}  // namespace
}  // namespace mv
