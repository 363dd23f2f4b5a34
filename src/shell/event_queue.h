// The order-keeping queue between the threads that emit events and the main
// loop that delivers them: emitting never blocks on the main loop, and only
// the first event of a batch asks for a drain.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace mv {

struct QueuedEvent {
  std::string name;
  std::string payload;
};

class EventQueue {
 public:
  // Any thread. True when the caller must schedule a drain: no drain is
  // pending yet for the events now queued.
  bool push(std::string name, std::string payload);
  // The main loop: every queued event in the order pushed; the next push
  // asks for a new drain.
  std::deque<QueuedEvent> take();

 private:
  std::mutex mutex_;
  std::deque<QueuedEvent> events_;
  bool drain_pending_ = false;
};

}  // namespace mv
