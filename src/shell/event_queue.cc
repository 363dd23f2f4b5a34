/*
 * Hands events from any thread to the main loop in push order. One mutex guards both the queue and
 * the flag that marks a scheduled drain.
 */
#include "shell/event_queue.h"

namespace mv {

bool EventQueue::push(std::string name, std::string payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(name), std::move(payload)});
  bool schedule = !drain_pending_;
  drain_pending_ = true;
  return schedule;
}

std::deque<QueuedEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  std::deque<QueuedEvent> batch;
  batch.swap(events_);
  drain_pending_ = false;
  return batch;
}

}  // namespace mv
