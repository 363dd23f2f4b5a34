/*
 * Runs a game's long task from start to end. start_job records the Job on the game under the
 * Launcher lock through begin_job, then hands the worker a JobContext on a detached thread. The
 * worker's reports pass the cancel test and a 100 ms throttle in progress_gate before they take
 * the lock to store the report. run_job wraps the body so that finish_job runs once, clearing the
 * job and sending the closing toast.
 */
#include "core/jobs.h"

#include "core/events.h"
#include "core/refresh.h"
#include "support/threads.h"

namespace mv {

JobContext begin_job(Launcher& launcher, const App& app, size_t index, JobKind kind, std::string first_label,
                     bool cancellable) {
  Job job;
  job.label = first_label;
  job.cancellable = cancellable;
  job.kind = kind;
  // The flag is taken before the Job is moved into the game, so the worker's context and the
  // recorded job share one cancel flag.
  auto cancel = job.cancel;
  launcher.games.at(index).job = std::move(job);
  emit_game_changed(*app, launcher, index);
  JobContext context;
  context.app = app;
  context.index = index;
  context.last_label = std::move(first_label);
  // Starting the throttle clock here means that a first report within 100 ms is dropped when its
  // label equals first_label.
  context.last_report = app->now();
  context.cancel = std::move(cancel);
  return context;
}

namespace {

// The cancel test and throttle alone: true when a report with `label` should
// be stored now (and records it as stored). Fails with the cancellation.
Result<bool> progress_gate(JobContext& context, std::string_view label) {
  if (!context.not_cancellable && context.cancel->load(std::memory_order_relaxed)) {
    return fail(Error::cancelled());
  }
  auto now = context.app->now();
  if (label == context.last_label) {
    // A clock reading earlier than the last report also counts as too soon. With reports at 0 ms
    // and 60 ms under one label, the second is skipped, and one at 100 ms is stored.
    if (now < context.last_report || now - context.last_report < std::chrono::milliseconds(100)) return false;
  }
  context.last_label = std::string(label);
  context.last_report = now;
  return true;
}

}  // namespace

Status report_progress_detail(JobContext& context, std::string_view label, std::optional<float> progress,
                              const std::function<std::string()>& detail) {
  auto pass = progress_gate(context, label);
  if (!pass) return fail(pass.error());
  // A throttled report is no error: the worker goes on, and the page keeps the previous values.
  if (!*pass) return {};
  auto launcher = lock_launcher(*context.app);
  Game& game = launcher->games.at(context.index);
  if (game.job) {
    game.job->label = std::string(label);
    game.job->progress = progress;
    game.job->detail = detail();
    // The page's cancel button follows the worker's current phase, not the value given at start.
    game.job->cancellable = !context.not_cancellable;
  }
  emit_game_changed(*context.app, *launcher, context.index);
  return {};
}

Status report_progress_detail(JobContext& context, std::string_view label, std::optional<float> progress,
                              std::string detail) {
  return report_progress_detail(context, label, progress, [&detail] { return std::move(detail); });
}

Status report_progress(JobContext& context, std::string_view label, std::optional<float> progress) {
  return report_progress_detail(context, label, progress, "");
}

void finish_job(AppHandle& app, size_t index, JobKind kind, const Result<std::string>& result) {
  // The disc search and its write-back run without the lock; the job stays
  // until the facts it left are stored, so the game stays busy until then.
  refresh_game_unlocked(app, index, [&](Launcher& launcher) {
    launcher.games.at(index).job.reset();
    emit_game_changed(app, launcher, index);
    emit_mods_changed(app, launcher.games.at(index).id);
  });
  if (result) {
    show_toast(app, *result, false);
  } else if (result.error().is_cancelled()) {
    show_toast(app, "Cancelled", false);
  } else {
    show_toast(app, std::string(failure_verb(kind)) + ": " + result.error().text(), true);
  }
}

void run_job(JobContext context, JobKind kind, const JobBody& body) {
  Result<std::string> result;
  try {
    result = body(context);
  } catch (const std::exception& e) {
    result = fail("{}", e.what());
  } catch (...) {
    result = fail("the job stopped unexpectedly");
  }
  finish_job(*context.app, context.index, kind, result);
}

Status start_job(Launcher& launcher, const App& app, size_t index, JobStart start, JobBody body) {
  JobKind kind = start.kind;
  JobContext context = begin_job(launcher, app, index, kind, std::move(start.first_label), start.cancellable);
  auto started = spawn_detached([context = std::move(context), kind, body = std::move(body)]() mutable {
    run_job(std::move(context), kind, body);
  });
  // A thread that never started leaves no worker to call finish_job, so the job is cleared here.
  if (!started) {
    launcher.games.at(index).job.reset();
    emit_game_changed(*app, launcher, index);
  }
  return started;
}

}  // namespace mv
