// Jobs: recording a game's long task, publishing its progress with a throttle,
// seeing cancel requests, and ending it with exactly one toast.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/job.h"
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

// The cancel test and throttle alone: true when a report with `label` should
// be stored now (and records it as stored). Fails with the cancellation.
Result<bool> progress_gate(JobContext& context, std::string_view label);

// Ends a worker: clears the job, refreshes the game, emits game-changed and
// mods-changed under the lock, then sends one toast: the success message,
// "Cancelled", or "<failure verb>: <error chain>". Called without the lock.
void finish_job(AppHandle& app, size_t index, JobKind kind, const Result<std::string>& result);

// Starts `worker` on a detached 2 MiB thread. When the thread cannot start,
// the job is taken back (cleared, game-changed sent) and the error returned,
// so no game is left busy. Called with the Launcher lock held.
Status start_worker(Launcher& launcher, AppHandle& app, size_t index, std::function<void()> worker);

}  // namespace mv
