// The gamepad thread: reads every connected controller through SDL's
// game-controller API and turns its d-pad, left stick and two face buttons
// into `pad` events (core/pad.h holds the rules). Pads are addressed by the
// place of their buttons, not by the labels printed on them.
#pragma once

#include <functional>
#include <stop_token>

#include "core/app.h"

namespace mv {

struct GamepadOptions {
  // Ends the thread at its next wake-up. The launcher's own thread is never
  // stopped; tests stop theirs.
  std::stop_token stop;
  // Called on the thread once SDL is up and listening for pads.
  std::function<void()> ready;
};

// The thread's body. Sets SDL up (no signal handlers, positional buttons;
// mappings from SDL_GAMECONTROLLERCONFIG are added by SDL itself), then waits
// for events, bounded by the next repeat of a held direction, and offers each
// action to `send_pad`. When SDL cannot be set up it writes
// "controllers: <SDL's error>" to standard error and returns.
void poll_gamepads(const App& app, GamepadOptions options = {});

// Starts poll_gamepads on its own detached thread for the rest of the
// process's life. A thread that cannot be started ends the program.
void start_gamepad_thread(const App& app);

}  // namespace mv
