// Dispatch into the game commands, and the command layer under load from
// worker threads.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "commands/dispatch.h"
#include "core/jobs.h"

namespace mv {
namespace {

// The fixture adds nothing of its own; app_, invoke, use_games and the launcher lock all come from
// testing::CommandTest and the included headers.
class GameDispatchTest : public testing::CommandTest {};

// Each case supplies the extra fields its command needs, so only the id can be the cause of the
// refusal.
TEST_F(GameDispatchTest, EveryIdCommandRefusesAnUnknownGame) {
  struct Case {
    const char* name;
    const char* rest;
  } cases[] = {
      {"primary_action", ""},
      {"launch", ""},
      {"cancel", ""},
      {"verify", ""},
      {"uninstall", ",\"everything\":true"},
      {"set_disc_image", ",\"path\":\"/discs/halvory.iso\""},
      {"open_folder", ""},
      {"open_mod_manager", ""},
      {"game_mods", ""},
      {"install_mods", ",\"modIds\":[]"},
      {"take_recommended", ",\"modIds\":[\"a\"]"},
      {"open_mods_folder", ""},
      {"install_mod_file", ",\"path\":\"/m.zip\""},
      {"uninstall_mod", ",\"modId\":\"a\""},
      {"set_mod_enabled", ",\"modId\":\"a\",\"enabled\":false"},
      {"import_hd_pack", ",\"path\":\"/pack\""},
  };
  for (const Case& c : cases) {
    // "OSTREL" and "ostrel " differ from the known id "ostrel" only by letter case or a trailing
    // space, which shows the lookup is exact; the empty id is refused the same way.
    for (const char* id : {"OSTREL", "", "ostrel ", "nosuchgame"}) {
      SCOPED_TRACE(std::string(c.name) + " " + id);
      // The doubled braces are literal braces, so the "set_disc_image" case with id "OSTREL" sends
      // {"id":"OSTREL","path":"/discs/halvory.iso"}.
      Answer answer = invoke(app_, c.name, fmt::format("{{\"id\":\"{}\"{}}}", id, c.rest));
      EXPECT_EQ(answer.kind, Answer::Kind::Error);
      // The id is echoed as sent, so the id "ostrel " gives "no game called ostrel " with its
      // trailing space.
      EXPECT_EQ(answer.text, fmt::format("no game called {}", id));
    }
  }
  // These checks cover all 64 calls (16 commands × 4 ids): a refusal sends no event and shows no
  // folder.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(app_->shown_folders.empty());
}

TEST_F(GameDispatchTest, GamesAnswersSortedViewsInCatalogueOrder) {
  use_games(3);
  Answer answer = invoke(app_, "games", "{}");
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  // ordered_json keeps the keys in the order the command wrote them, whereas plain nlohmann::json
  // would sort them on parsing and hide a wrong order.
  auto list = nlohmann::ordered_json::parse(answer.text);
  ASSERT_EQ(list.size(), 3u);
  for (size_t k = 0; k < 3; k++) {
    EXPECT_EQ(list[k]["id"], "g" + std::to_string(k));
    std::string previous;
    for (auto& [key, v] : list[k].items()) {
      // Because previous starts empty and the comparison is strict, this passes only if no key is
      // empty, no key repeats and the keys rise.
      EXPECT_LT(previous, key);
      previous = key;
    }
  }
}

TEST_F(GameDispatchTest, CancelRaisesTheFlagOnly) {
  JobContext context;
  {
    auto launcher = lock_launcher(*app_);
    // The inner block ends the launcher lock before the command runs, and the context keeps the
    // cancel flag that begin_job handed out.
    context = begin_job(*launcher, app_, 0, JobKind::Installing, "Installing", true);
  }
  // Clearing the events from begin_job leaves only what cancel itself sends.
  app_->clear_events();
  Answer answer = invoke(app_, "cancel", R"({"id":"ostrel"})");
  EXPECT_EQ(answer.text, "null");
  // The flag is the only effect: no game-changed is sent, so the view changes only once whatever
  // runs the job reacts to the flag.
  EXPECT_TRUE(context.cancel->load());
  EXPECT_TRUE(app_->events().empty());
}

// Workers publish progress on several games while the main thread serves
// commands that read and write the same state: no deadlock, and every event
// arrives, in order per game.
TEST_F(GameDispatchTest, WorkersReportingWhileCommandsRun) {
  constexpr size_t kGames = 6;
  constexpr int kReports = 100;
  use_games(kGames);
  std::vector<JobContext> contexts;
  {
    auto launcher = lock_launcher(*app_);
    for (size_t k = 0; k < kGames; k++) {
      // Every game gets its own job under a single hold of the lock, before any worker thread
      // starts.
      contexts.push_back(begin_job(*launcher, app_, k, JobKind::Verifying, "Checking files", true));
    }
  }
  app_->clear_events();

  // Each worker counts itself here once its job is finished; the main loop reads this count to
  // know when to stop.
  std::atomic<size_t> done{0};
  std::vector<std::thread> workers;
  for (size_t k = 0; k < kGames; k++) {
    // k is captured by value. contexts is captured by reference, which is sound because the vector
    // no longer grows once the threads start.
    workers.emplace_back([&, k] {
      JobContext& context = contexts[k];
      Status status;
      // Distinct labels pass the throttle, so every report is stored.
      for (int r = 0; r < kReports && status; r++) {
        // Progress runs from 0 to 0.99 in steps of 0.01, and the loop ends early at the first
        // failed status.
        status = report_progress(context, "step " + std::to_string(r), r / float(kReports));
      }
      // A failed run still finishes the job, carrying the failure in place of "verified".
      finish_job(*app_, k, JobKind::Verifying,
                 status ? Result<std::string>(std::string("verified")) : Result<std::string>(fail(status.error())));
      done++;
    });
  }

  size_t library_calls = 0;
  size_t rounds = 0;
  // The loop runs at least 20 rounds even if every worker is already done, so commands always
  // overlap the reports for a while.
  while (done.load() < kGames || rounds < 20) {
    Answer games = invoke(app_, "games", "{}");
    ASSERT_EQ(games.kind, Answer::Kind::Value);
    ASSERT_EQ(nlohmann::json::parse(games.text).size(), kGames);
    ASSERT_EQ(invoke(app_, "settings", "{}").kind, Answer::Kind::Value);
    if (rounds % 5 == 0) {
      // Each call resets the library to the default, which sends game-changed for every game;
      // library_calls records the calls so the expected count below can allow for them.
      ASSERT_EQ(invoke(app_, "set_library_dir", "{\"path\":null}").kind, Answer::Kind::Value);
      library_calls++;
    }
    rounds++;
  }
  for (auto& w : workers) w.join();

  auto events = app_->events();
  std::vector<std::vector<std::string>> labels(kGames);
  size_t game_changed = 0, mods_changed = 0, toasts = 0;
  for (const auto& e : events) {
    if (e.name == "game-changed") {
      game_changed++;
      auto view = nlohmann::json::parse(e.payload);
      std::string id = view["id"];
      std::string label = view["busyLabel"];
      // rfind with position 0 is a prefix test, so only "step " labels are kept and the finished
      // view is skipped.
      if (!label.empty() && label.rfind("step ", 0) == 0) {
        // An id such as "g3" gives the index 3 once its leading letter is dropped.
        auto& seen = labels[std::stoul(id.substr(1))];
        // A repeat of the last label is skipped, because the views sent by set_library_dir carry
        // whatever label is current.
        if (seen.empty() || seen.back() != label) seen.push_back(label);
      }
    } else if (e.name == "mods-changed") {
      mods_changed++;
    } else if (e.name == "toast") {
      toasts++;
      EXPECT_EQ(e.payload, R"({"message":"verified","error":false})");
    }
  }
  // One event per report, one per finished job and kGames per library call: with 4 library calls
  // this is 600 + 6 + 24 = 630.
  EXPECT_EQ(game_changed, kGames * kReports + kGames + library_calls * kGames);
  EXPECT_EQ(mods_changed, kGames);
  EXPECT_EQ(toasts, kGames);
  for (size_t k = 0; k < kGames; k++) {
    // Exactly 100 distinct labels per game, in order, means no report was lost or reordered.
    ASSERT_EQ(labels[k].size(), size_t(kReports)) << k;
    for (int r = 0; r < kReports; r++) EXPECT_EQ(labels[k][r], "step " + std::to_string(r));
  }
  auto launcher = lock_launcher(*app_);
  // No game keeps its job once it has finished.
  for (const Game& g : launcher->games) EXPECT_FALSE(g.job);
}

}  // namespace
}  // namespace mv
