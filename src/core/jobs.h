// Jobs: recording a game's long task and starting its worker thread,
// publishing its progress with a throttle, seeing cancel requests, and ending
// it with exactly one toast.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/model.h"
#include "support/error.h"

namespace mv {

// A worker's private handle on its job.
struct JobContext {
  App app;
  size_t index = 0;
  std::string last_label;
  std::chrono::steady_clock::time_point last_report;
  std::shared_ptr<std::atomic<bool>> cancel;
  // Set by the worker when it enters work that must not be broken off.
  bool not_cancellable = false;
};

// Records the job on the game (replacing any), emits game-changed, and
// returns the worker's context. The caller holds the Launcher lock.
JobContext begin_job(Launcher& launcher, const App& app, size_t index, JobKind kind, std::string first_label,
                     bool cancellable);

// Fails with the cancellation when a cancel was requested in a cancellable
// phase; otherwise stores and publishes the report, at most once per 100 ms
// for an unchanged label. Called without the lock.
Status report_progress(JobContext& context, std::string_view label, std::optional<float> progress);

// The same rules for a report that also sets the detail line (downloads).
Status report_progress_detail(JobContext& context, std::string_view label, std::optional<float> progress,
                              std::string detail);
// The same, with the detail line made by `detail()` only for a report that
// is stored: a download reports every block it receives.
Status report_progress_detail(JobContext& context, std::string_view label, std::optional<float> progress,
                              const std::function<std::string()>& detail);

// Ends a worker: clears the job, refreshes the game, emits game-changed and
// mods-changed under the lock, then sends one toast: the success message,
// "Cancelled", or "<failure verb>: <error chain>". Called without the lock.
void finish_job(AppHandle& app, size_t index, JobKind kind, const Result<std::string>& result);

// A job's work between its start and its end, run on the job's own thread.
// It returns the success text of the closing toast, or the error that toast
// reports (a cancellation included). It sets `context.not_cancellable` when it
// enters work that must not be broken off, and may clear it again when it
// goes back to work that may (a list of downloads, each followed by an install).
using JobBody = std::function<Result<std::string>(JobContext& context)>;

// How a job is recorded: its kind, the label shown first, and whether the
// page offers the cancel button from the start.
struct JobStart {
  JobKind kind = JobKind::Installing;
  std::string first_label;
  bool cancellable = false;
};

// Runs `body` with `context` on the calling thread, then ends the job with
// finish_job exactly once, whatever the body does: an exception that escapes
// it becomes the error toast. Called without the lock. The thread of
// start_job runs this; a caller that already holds a context (from
// begin_job) may run a job's whole life in step with it.
void run_job(JobContext context, JobKind kind, const JobBody& body);

// The one way a job starts: records it on the game (begin_job: the job
// replaces any, game-changed goes out) and runs `body` through run_job on a
// detached thread with a 2 MiB stack. Called with the Launcher lock held, by
// a command that has checked the game is free; the worker's first locked
// step waits until that command releases the lock. This always records a
// job: a command that may settle everything at once (nothing to download)
// decides so before calling. When the thread cannot start, the job is taken
// back (cleared, game-changed sent) and the error returned, so no game is
// left busy.
Status start_job(Launcher& launcher, const App& app, size_t index, JobStart start, JobBody body);

}  // namespace mv
