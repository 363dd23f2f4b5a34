/*
 * Starts threads of the kinds the header describes. start_thread is the one pthread path: it hands
 * a heap copy of the body to run_body, with a chosen stack size and detach state. spawn_detached,
 * run_on_own_stack and spawn_detached_or_abort wrap it. start_helper_thread and parallel_for use
 * std::thread and turn a failed start into one helper fewer.
 */
#include "support/threads.h"

#include <cstdio>
#include <cstdlib>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mv {
namespace {

void* run_body(void* arg) {
  // Takes ownership of the heap copy that start_thread made, so the copy is freed when the body
  // returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Starts `body` on a new thread with a stack of `stack_size`; `thread` gets
// it unless `detached`. The system's error when it cannot.
Status start_thread(std::function<void()> body, size_t stack_size, bool detached, pthread_t* thread) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail_errno(err);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  if (err) {
    pthread_attr_destroy(&attr);
    return fail_errno(err);
  }
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t started;
  err = pthread_create(&started, &attr, run_body, heap_body);
  pthread_attr_destroy(&attr);
  if (err) {
    // The thread never started, so run_body will not free the copy; it is freed here instead.
    delete heap_body;
    return fail_errno(err);
  }
  if (thread) *thread = started;
  return {};
}

}  // namespace

Status spawn_detached(std::function<void()> body, size_t stack_size) {
  if (auto started = start_thread(std::move(body), stack_size, true, nullptr); !started) {
    return fail(std::move(started.error()).wrap("failed to spawn thread"));
  }
  return {};
}

Status run_on_own_stack(std::function<void()> body, size_t stack_size) {
  pthread_t thread;
  if (auto started = start_thread(std::move(body), stack_size, false, &thread); !started) return started;
  pthread_join(thread, nullptr);
  return {};
}

void spawn_detached_or_abort(std::function<void()> body) {
  if (!spawn_detached(std::move(body))) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

std::thread start_helper_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::thread();
  }
}

void parallel_for(size_t count, const std::function<void(size_t)>& item, size_t max_threads, size_t min_per_thread) {
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    while (true) {
      size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        item(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        // Setting next to count makes every thread's next fetch_add see i >= count. Items already
        // taken run to their end, and only the first exception is kept.
        next.store(count);  // the items not yet taken are not started
      }
    }
  };
  // Allows one thread per min_per_thread items, capped by max_threads and the hardware. With the
  // defaults, count 200 gives 200 / 64 = 3, so two helpers start when the hardware reports at
  // least three threads. A count below min_per_thread gives 0, and the caller's thread works
  // alone.
  size_t wanted = std::min({max_threads, static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency())),
                            count / std::max<size_t>(min_per_thread, 1)});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < wanted; t++) {
    std::thread helper = start_helper_thread(work);
    if (!helper.joinable()) break;
    helpers.push_back(std::move(helper));
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  // The exception is rethrown only after every helper has joined, so no thread still uses the
  // locals captured by reference.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mv
