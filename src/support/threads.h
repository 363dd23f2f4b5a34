// Detached worker threads with a fixed 2 MiB stack.
#pragma once

#include <cstddef>
#include <functional>

#include "support/error.h"

namespace mv {

inline constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;

// Starts `body` on a new detached thread. Fails (and `body` never runs) when
// the system cannot create the thread.
Status spawn_detached(std::function<void()> body, size_t stack_size = kWorkerStackSize);

// The same for a thread the program cannot do without (a refresh that never
// ends would leave games checking for ever): when the system cannot create
// it, "failed to spawn thread" goes to standard error and the program aborts,
// as a broken lock does.
void spawn_detached_or_abort(std::function<void()> body);

}  // namespace mv
