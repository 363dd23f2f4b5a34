/*
 * Tests the job lifecycle on a game. begin_job records a Job and sends a game-changed view.
 * report_progress drops same-label reports within 100 ms of the last stored one, lets a new label
 * through at once, and fails once a cancel is requested while the job is in a cancellable phase.
 * start_job and run_job end a job through finish_job with a game-changed event, a mods-changed
 * event and one toast. The fixture installs the built-in catalogue into a FakeApp whose clock only
 * moves when a test sets it. Helpers take the launcher lock only for as long as one read or write.
 */
#include "core/jobs.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

#include "common/fake_app.h"
#include "core/catalogue.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;

class JobsTest : public ::testing::Test {
 protected:
  // The manual clock starts at kStart, which begin_job records as the first report time.
  JobsTest() : app_(std::make_shared<FakeApp>(dir_.path())) {
    Launcher launcher;
    launcher.games = builtin_catalogue();
    launcher.settings_path = dir_ / "config" / "settings.json";
    launcher.default_library_dir = dir_ / "games";
    app_->install(std::move(launcher));
    app_->set_manual_clock(kStart);
  }

  // Events are cleared after begin_job, so counts in a test cover only later reports. The lock is
  // released on return, before any report takes it again.
  JobContext begin(JobKind kind, const std::string& label, bool cancellable) {
    auto launcher = lock_launcher(*app_);
    auto context = begin_job(*launcher, app_, 0, kind, label, cancellable);
    app_->clear_events();
    return context;
  }

  // Sets an absolute offset from kStart, not a step from the current time, so a test can also move
  // the clock backwards.
  void at(std::chrono::nanoseconds since_start) { app_->set_manual_clock(kStart + since_start); }

  // Returns a copy so the lock is released before the test inspects it. It is empty once the job
  // has ended.
  std::optional<Job> job() {
    auto launcher = lock_launcher(*app_);
    return launcher->games[0].job;
  }

  // Sets the cancel flag shared by the Job and its context. A job must exist on game 0.
  void request_cancel() {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].job->cancel->store(true);
  }

  size_t game_changed_count() { return app_->events_named("game-changed").size(); }

  nlohmann::json last_view() { return nlohmann::json::parse(app_->events_named("game-changed").back().payload); }

  static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};
  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
};

// The context shares the Job's cancel flag and starts with the recorded label and kStart as its
// last report. The single event sent is the busy view.
TEST_F(JobsTest, BeginRecordsTheJobAndAnnouncesIt) {
  auto launcher = lock_launcher(*app_);
  auto context = begin_job(*launcher, app_, 0, JobKind::Verifying, "Checking files", true);
  ASSERT_TRUE(launcher->games[0].job);
  const Job& job = *launcher->games[0].job;
  EXPECT_EQ(job.label, "Checking files");
  EXPECT_EQ(job.detail, "");
  EXPECT_FALSE(job.progress);
  EXPECT_TRUE(job.cancellable);
  EXPECT_EQ(job.kind, JobKind::Verifying);
  EXPECT_EQ(job.cancel, context.cancel);
  EXPECT_FALSE(context.cancel->load());
  EXPECT_EQ(context.last_label, "Checking files");
  EXPECT_EQ(context.last_report, kStart);
  auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "game-changed");
  auto view = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(view["status"], "busy");
  EXPECT_EQ(view["busyTitle"], "Verifying");
  EXPECT_EQ(view["busyLabel"], "Checking files");
}

// At 30 and 80 ms the reports are under 100 ms past kStart and are dropped, yet they still return
// success. At 130 ms the report is stored and sent, and the mark moves to 130 ms.
TEST_F(JobsTest, ThrottleTimeline) {
  auto context = begin(JobKind::Verifying, "Checking files", true);
  // The recording counts as the last report: same-label reports within
  // 100 ms of it are dropped.
  at(30ms);
  ASSERT_TRUE(report_progress(context, "Checking files", 0.1f));
  at(80ms);
  ASSERT_TRUE(report_progress(context, "Checking files", 0.2f));
  EXPECT_EQ(game_changed_count(), 0u);
  EXPECT_FALSE(job()->progress);

  at(130ms);
  ASSERT_TRUE(report_progress(context, "Checking files", 0.3f));
  EXPECT_EQ(game_changed_count(), 1u);
  EXPECT_EQ(job()->progress, 0.3f);

  // A new label passes at once.
  at(131ms);
  ASSERT_TRUE(report_progress(context, "Repairing", std::nullopt));
  EXPECT_EQ(game_changed_count(), 2u);
  EXPECT_EQ(job()->label, "Repairing");
  EXPECT_FALSE(job()->progress);
  EXPECT_EQ(last_view()["busyLabel"], "Repairing");

  // Just under 100 ms later: dropped; exactly 100 ms: stored.
  at(231ms - 1ns);
  ASSERT_TRUE(report_progress(context, "Repairing", 0.5f));
  EXPECT_EQ(game_changed_count(), 2u);
  at(231ms);
  ASSERT_TRUE(report_progress(context, "Repairing", 0.6f));
  EXPECT_EQ(game_changed_count(), 3u);
  EXPECT_EQ(job()->progress, 0.6f);
}

// The label passed to begin counts as the last label, so a report repeating it at time zero is
// throttled.
TEST_F(JobsTest, FirstReportWithTheFirstLabelIsDroppedNewLabelIsNot) {
  auto context = begin(JobKind::Installing, "Installing", true);
  ASSERT_TRUE(report_progress(context, "Installing", 0.0f));
  EXPECT_EQ(game_changed_count(), 0u);
  ASSERT_TRUE(report_progress(context, "Downloading", 0.0f));
  EXPECT_EQ(game_changed_count(), 1u);
}

// Begun at 500 ms, a report at 0 ms has negative elapsed time and is dropped. The new label passes
// and moves the mark to 0, so 100 ms later the same label passes.
TEST_F(JobsTest, ClockGoingBackwardsDropsTheSameLabelOnly) {
  at(500ms);
  auto context = begin(JobKind::Verifying, "Checking files", true);
  at(0ms);
  ASSERT_TRUE(report_progress(context, "Checking files", 0.5f));
  EXPECT_EQ(game_changed_count(), 0u);
  ASSERT_TRUE(report_progress(context, "Repairing", std::nullopt));
  EXPECT_EQ(game_changed_count(), 1u);
  // The stored report moved the mark back, so 100 ms from there passes.
  at(100ms);
  ASSERT_TRUE(report_progress(context, "Repairing", 1.0f));
  EXPECT_EQ(game_changed_count(), 2u);
}

// The cancel check comes before the throttle: a report only 10 ms in still fails, sends nothing
// and leaves the label alone.
TEST_F(JobsTest, CancelledReportFailsEvenWhenTheThrottleWouldDropIt) {
  auto context = begin(JobKind::Installing, "Downloading", true);
  request_cancel();
  at(10ms);
  auto r = report_progress(context, "Downloading", 0.1f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().text(), "cancelled");
  EXPECT_EQ(game_changed_count(), 0u);
  EXPECT_EQ(job()->label, "Downloading");
}

// While not_cancellable is set, a pending cancel is ignored. A stored report also publishes
// cancellable as false. Once the phase ends, the very next report fails.
TEST_F(JobsTest, CancelWaitsForACancellablePhase) {
  auto context = begin(JobKind::Installing, "Installing", true);
  // Entering work that must not be broken off: the request is not acted on,
  // and the stored report withdraws the cancel button.
  context.not_cancellable = true;
  request_cancel();
  ASSERT_TRUE(report_progress(context, "Installing files", 0.9f));
  EXPECT_FALSE(job()->cancellable);
  EXPECT_EQ(last_view()["cancellable"], false);
  at(1s);
  ASSERT_TRUE(report_progress(context, "Installing files", 1.0f));

  // Back in a cancellable phase, the first report fails.
  context.not_cancellable = false;
  auto r = report_progress(context, "Downloading", 0.0f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
}

// Reports 200 ms apart all pass the throttle, so three views are sent. The job stays
// non-cancellable and the pending cancel never takes effect.
TEST_F(JobsTest, CancelOnAJobThatIsNeverCancellableChangesNothing) {
  auto context = begin(JobKind::Uninstalling, "Uninstalling", false);
  context.not_cancellable = true;
  request_cancel();
  for (int k = 0; k < 3; k++) {
    at(std::chrono::milliseconds(200 * (k + 1)));
    ASSERT_TRUE(report_progress(context, "Uninstalling", k / 3.0f));
    EXPECT_FALSE(job()->cancellable);
  }
  EXPECT_EQ(game_changed_count(), 3u);
}

// The detail variant stores its detail. A plain report clears it, and the job kind never changes.
TEST_F(JobsTest, ReportSetsDetailAndCancellable) {
  auto context = begin(JobKind::Installing, "Installing", true);
  ASSERT_TRUE(report_progress_detail(context, "Downloading", 0.25f, "25 MB of 100 MB"));
  EXPECT_EQ(job()->detail, "25 MB of 100 MB");
  EXPECT_TRUE(job()->cancellable);
  ASSERT_TRUE(report_progress(context, "Unpacking", 0.0f));
  EXPECT_EQ(job()->detail, "");
  EXPECT_EQ(job()->kind, JobKind::Installing);
}

// Non-finite values are kept in the Job as they are, and only the view turns them into null.
TEST_F(JobsTest, NonFiniteProgressIsStoredAndShownAsNull) {
  auto context = begin(JobKind::Verifying, "Checking files", true);
  ASSERT_TRUE(report_progress(context, "Hashing", std::numeric_limits<float>::quiet_NaN()));
  ASSERT_TRUE(job()->progress);
  EXPECT_TRUE(std::isnan(*job()->progress));
  EXPECT_TRUE(last_view()["progress"].is_null());
  ASSERT_TRUE(report_progress(context, "More", std::numeric_limits<float>::infinity()));
  EXPECT_TRUE(std::isinf(*job()->progress));
  EXPECT_TRUE(last_view()["progress"].is_null());
}

// Without a job the report neither fails nor recreates one. The view sent shows an empty busy
// label.
TEST_F(JobsTest, ReportWithoutAJobStillSendsTheView) {
  auto context = begin(JobKind::Verifying, "Checking files", true);
  {
    auto launcher = lock_launcher(*app_);
    launcher->games[0].job.reset();
  }
  ASSERT_TRUE(report_progress(context, "Repairing", 0.5f));
  EXPECT_EQ(game_changed_count(), 1u);
  EXPECT_FALSE(job());
  EXPECT_EQ(last_view()["busyLabel"], "");
}

// One worker result, the job kind it ran as, and the exact toast JSON expected.
struct Ending {
  Result<std::string> result;
  JobKind kind;
  std::string toast;
};

class JobEndingTest : public JobsTest, public ::testing::WithParamInterface<int> {};

// A success message becomes a non-error toast. A failure is prefixed with the kind's title and
// joins its wrapped errors with ": ". A cancelled error gives "Cancelled" as a non-error toast
// even when wrapped twice. Quotes and newlines are escaped in the toast JSON.
std::vector<Ending> endings() {
  Error disk_full("No space left on device");
  return {
      {std::string("Marrowvane: Ostrel is installed"), JobKind::Installing,
       R"({"message":"Marrowvane: Ostrel is installed","error":false})"},
      {fail(disk_full.wrap("cannot write /lib/x.part")), JobKind::Updating,
       R"({"message":"Updating failed: cannot write /lib/x.part: No space left on device","error":true})"},
      {fail(Error::cancelled().wrap("cannot read /lib/a").wrap("cannot install b")), JobKind::Verifying,
       R"({"message":"Cancelled","error":false})"},
      {fail(Error("bad \"quote\"\n")), JobKind::ImportingTextures,
       R"({"message":"Importing the HD texture pack failed: bad \"quote\"\n","error":true})"},
  };
}

// The worker's ending sends exactly three events in a fixed order. mods-changed carries the game
// id as a JSON string, and the last view is no longer busy.
TEST_P(JobEndingTest, WorkerEndsWithGameChangedModsChangedThenOneToast) {
  Ending ending = endings()[GetParam()];
  {
    auto launcher = lock_launcher(*app_);
    auto started = start_job(*launcher, app_, 0, {ending.kind, "Working", true},
                             [ending](JobContext&) { return ending.result; });
    ASSERT_TRUE(started);
    app_->clear_events();  // the worker's first lock waits for this hold to end
  }
  ASSERT_TRUE(app_->wait_for("toast"));
  auto events = app_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "game-changed");
  EXPECT_EQ(events[1].name, "mods-changed");
  EXPECT_EQ(events[1].payload, "\"ostrel\"");
  EXPECT_EQ(events[2].name, "toast");
  EXPECT_EQ(events[2].payload, ending.toast);
  EXPECT_FALSE(job());
  auto view = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(view["busyTitle"], "");
  EXPECT_NE(view["status"], "busy");
}

// Indexes the four entries that endings() returns.
INSTANTIATE_TEST_SUITE_P(Outcomes, JobEndingTest, ::testing::Range(0, 4));

// Here the installs entry names a folder that does not exist, so finish_job's refresh marks the
// game uninstalled and clears the job.
TEST_F(JobsTest, FinishRefreshesTheGameFromDisk) {
  {
    auto launcher = lock_launcher(*app_);
    launcher->settings.installs["ostrel"] = dir_ / "nowhere";
    launcher->games[0].installed = Installed{dir_ / "nowhere", Record{}};
    begin_job(*launcher, app_, 0, JobKind::Uninstalling, "Uninstalling", false);
  }
  finish_job(*app_, 0, JobKind::Uninstalling, std::string("Marrowvane: Ostrel is uninstalled"));
  auto launcher = lock_launcher(*app_);
  EXPECT_FALSE(launcher->games[0].installed);
  EXPECT_FALSE(launcher->games[0].job);
}

// An exception escaping the worker still clears the job. Its message goes into a single error
// toast.
TEST_F(JobsTest, AThrowingWorkerStillEndsItsJobWithOneErrorToast) {
  {
    auto launcher = lock_launcher(*app_);
    auto started = start_job(*launcher, app_, 0, {JobKind::Verifying, "Checking files", true},
                             [](JobContext&) -> Result<std::string> { throw std::runtime_error("disk on fire"); });
    ASSERT_TRUE(started);
  }
  ASSERT_TRUE(app_->wait_for("toast"));
  auto toasts = app_->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload, R"({"message":"Verifying failed: disk on fire","error":true})");
  EXPECT_FALSE(job().has_value());
}

// run_job runs the body on this thread. The cancel requested during item 1's install is only seen
// when item 2's download report fails, so item 2 is never installed and the toast reads Cancelled.
TEST_F(JobsTest, ARunJobBodyMayLeaveAndReenterItsCancellablePhase) {
  // A list of downloads, each followed by an install that must not be broken
  // off: a cancel during the first install is seen by the second download.
  auto context = begin(JobKind::InstallingMods, "Downloading", true);
  std::vector<int> installed;
  std::vector<bool> cancellable_while_installing;
  run_job(std::move(context), JobKind::InstallingMods, [&](JobContext& job) -> Result<std::string> {
    for (int item = 1; item <= 2; item++) {
      job.not_cancellable = false;
      if (auto reported = report_progress(job, fmt::format("Downloading {}", item), std::nullopt); !reported) {
        return fail(reported.error().wrap(fmt::format("mod {}", item)));
      }
      job.not_cancellable = true;
      if (auto reported = report_progress(job, fmt::format("Installing {}", item), std::nullopt); !reported) {
        return fail(reported.error());
      }
      // The installing report is stored because its label is new, so the last view already shows
      // cancellable as false.
      cancellable_while_installing.push_back(last_view()["cancellable"].get<bool>());
      if (item == 1) request_cancel();
      installed.push_back(item);
    }
    return std::string("2 mods are installed");
  });
  EXPECT_EQ(installed, std::vector<int>{1});
  EXPECT_EQ(cancellable_while_installing, std::vector<bool>{false});
  auto toasts = app_->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload, R"({"message":"Cancelled","error":false})");
  EXPECT_FALSE(job());
}

// A thrown value that is not a std::exception gets a fixed message in place of what().
TEST_F(JobsTest, ARunJobBodyThatThrowsEndsTheJobOnceWithAnErrorToast) {
  struct Case {
    std::function<Result<std::string>(JobContext&)> body;
    std::string toast;
  };
  std::vector<Case> cases = {
      {[](JobContext&) -> Result<std::string> { throw std::runtime_error("disk on fire"); },
       R"({"message":"Verifying failed: disk on fire","error":true})"},
      {[](JobContext&) -> Result<std::string> { throw 42; },
       R"({"message":"Verifying failed: the job stopped unexpectedly","error":true})"},
  };
  for (const auto& c : cases) {
    // Events are cleared so each case counts its own toast. begin can start a new job because the
    // previous run_job ended the last one.
    app_->clear_events();
    run_job(begin(JobKind::Verifying, "Checking files", true), JobKind::Verifying, c.body);
    auto toasts = app_->events_named("toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload, c.toast);
    EXPECT_FALSE(job());
  }
}

// start_job records the job and sends game-changed before returning, while the caller still holds
// the lock. The worker blocks in lock_launcher until this scope ends, so it sees the recorded job
// and no toast can appear yet.
TEST_F(JobsTest, StartJobRecordsTheJobBeforeItsWorkerRuns) {
  app_->clear_events();
  std::optional<Job> seen_by_worker;
  {
    auto launcher = lock_launcher(*app_);
    auto started = start_job(*launcher, app_, 0, {JobKind::InstallingMods, "Installing", false},
                             [&seen_by_worker](JobContext& context) -> Result<std::string> {
                               context.not_cancellable = true;
                               auto locked = lock_launcher(*context.app);
                               seen_by_worker = locked->games[0].job;
                               return std::string("Pack 1.0 is installed");
                             });
    ASSERT_TRUE(started);
    const auto& job = launcher->games[0].job;
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind, JobKind::InstallingMods);
    EXPECT_EQ(job->label, "Installing");
    EXPECT_FALSE(job->cancellable);
    ASSERT_EQ(app_->events_named("game-changed").size(), 1u);
    // The command still holds the lock: the worker waits for it.
    EXPECT_TRUE(app_->events_named("toast").empty());
  }
  ASSERT_TRUE(app_->wait_for("toast"));
  ASSERT_TRUE(seen_by_worker);
  EXPECT_EQ(seen_by_worker->label, "Installing");
  EXPECT_EQ(app_->events_named("toast")[0].payload, R"({"message":"Pack 1.0 is installed","error":false})");
  EXPECT_FALSE(job());
}

}  // namespace
}  // namespace mv
