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
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Status spawn_detached(std::function<void()> body, size_t stack_size) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail_errno(err);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  int err = pthread_create(&thread, &attr, run_body, heap_body);
  pthread_attr_destroy(&attr);
  if (err) {
    delete heap_body;
    return fail(Error::from_errno(err).wrap("failed to spawn thread"));
  }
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
        next.store(count);  // the items not yet taken are not started
      }
    }
  };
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
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mv
