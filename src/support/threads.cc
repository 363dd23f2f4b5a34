#include "support/threads.h"

#include <cstdio>
#include <cstdlib>

#include <pthread.h>

#include <memory>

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

}  // namespace mv
