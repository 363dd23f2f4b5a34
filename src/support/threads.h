// Every thread the program starts, in the kinds that differ in what a thread
// the system will not start means:
// - a job's or a worker's own thread (spawn_detached): the work can be
//   refused, so the failed start is an error its caller answers;
// - a thread the program cannot run without (spawn_detached_or_abort): no one
//   could answer its failure, so the program stops;
// - a helper sharing one piece of work with the thread that waits for it
//   (start_helper_thread, parallel_for): fewer helpers only make the work
//   slower, so a failed start means one helper less;
// - a thread that only lends its larger stack to the one waiting for it
//   (run_on_own_stack): its caller says what a failed start means.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "support/error.h"

namespace mv {

inline constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;

// Starts `body` on a new detached thread with a fixed stack. Fails (and
// `body` never runs) when the system cannot create the thread.
Status spawn_detached(std::function<void()> body, size_t stack_size = kWorkerStackSize);

// The same for a thread the program cannot do without (a refresh that never
// ends would leave games checking for ever): when the system cannot create
// it, "failed to spawn thread" goes to standard error and the program aborts,
// as a broken lock does.
void spawn_detached_or_abort(std::function<void()> body);

// Runs `body` on a new thread with a stack of `stack_size` and returns when
// it has ended. Fails (and `body` never runs) when the system cannot create
// the thread; the error is the system's text alone.
Status run_on_own_stack(std::function<void()> body, size_t stack_size);

// Starts `body` on a thread the caller joins. When the system will not start
// one, the thread returned is not joinable and `body` never runs: the caller
// goes on with the helpers it has, or alone.
std::thread start_helper_thread(std::function<void()> body);

// Calls `item(i)` once for every i in [0, count) and returns when all are
// done. Runs on the caller's thread and up to `max_threads - 1` more, at most
// one thread per `min_per_thread` items, so small counts stay on the caller's
// thread; a thread the system will not start means fewer threads. An
// exception from an item is thrown again here once every thread has ended;
// the items no thread had taken by then are skipped.
void parallel_for(size_t count, const std::function<void(size_t)>& item, size_t max_threads = 4,
                  size_t min_per_thread = 64);

}  // namespace mv
