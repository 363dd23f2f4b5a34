#include "core/gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "core/pad.h"
#include "support/threads.h"

namespace mv {
namespace {

// Past this the thread wakes even with nothing held, to see a stop request.
// Pads report every change as an event, so nothing is lost in between.
constexpr std::chrono::milliseconds kIdleWait{250};

PadButton button_of(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    // With button labels off, A and B are the lower and right face buttons on every pad.
    case SDL_CONTROLLER_BUTTON_A: return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::East;
    default: return PadButton::Other;
  }
}

float axis_fraction(Sint16 raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

// The open controllers by instance id; SDL hands out ids in connection order.
class OpenPads {
 public:
  OpenPads() = default;
  OpenPads(const OpenPads&) = delete;
  OpenPads& operator=(const OpenPads&) = delete;
  ~OpenPads() {
    for (auto& [id, controller] : pads_) SDL_GameControllerClose(controller);
  }

  void added(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return;
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    // A pad already open (announced twice) keeps its one handle.
    if (!pads_.try_emplace(id, controller).second) SDL_GameControllerClose(controller);
  }

  void removed(SDL_JoystickID id) {
    auto it = pads_.find(id);
    if (it == pads_.end()) return;
    SDL_GameControllerClose(it->second);
    pads_.erase(it);
  }

  std::vector<PadState> states() const {
    std::vector<PadState> out;
    out.reserve(pads_.size());
    for (const auto& [id, c] : pads_) {
      out.push_back(PadState{
          .up = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP) != 0,
          .down = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0,
          .left = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT) != 0,
          .right = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0,
          .stick_x = axis_fraction(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX)),
          // SDL's y grows downwards; ours grows upwards.
          .stick_y = -axis_fraction(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY)),
      });
    }
    return out;
  }

 private:
  std::map<SDL_JoystickID, SDL_GameController*> pads_;
};

// How long to wait for the next event: until the held direction is due, or
// the idle bound; rounded up so the wait never ends just short of the time.
int wait_ms(std::optional<PadClock::time_point> due, PadClock::time_point now) {
  auto wait = std::chrono::duration_cast<PadClock::duration>(kIdleWait);
  if (due) wait = std::min(wait, *due - now);
  if (wait <= PadClock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

class PadLoop {
 public:
  explicit PadLoop(const App& app) : app_(app) {}

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED: pads_.added(event.cdevice.which); break;
      case SDL_CONTROLLERDEVICEREMOVED: pads_.removed(event.cdevice.which); break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (auto action = navigator_.press(button_of(event.cbutton.button), app_->now())) send_pad(*app_, *action);
        break;
      default: break;
    }
  }

  // Once the queue is empty: the held direction, then the time until it is due.
  int poll() {
    if (auto action = navigator_.poll(pads_.states(), app_->now())) send_pad(*app_, *action);
    return wait_ms(navigator_.next_repeat(), app_->now());
  }

 private:
  App app_;
  OpenPads pads_;
  PadNavigator navigator_;
};

void poll_body(const App& app, GamepadOptions& options) {
  // SIGINT and SIGTERM stay with the launcher, and buttons are named by place,
  // whatever SDL_* variables the environment holds.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "controllers: %s\n", SDL_GetError());
    return;
  }
  // The pads close first (the loop's end), then the subsystem, also when
  // something throws on the way.
  struct SubsystemUp {
    ~SubsystemUp() { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }
  } up;
  {
    PadLoop loop(app);
    if (options.ready) options.ready();
    while (!options.stop.stop_requested()) {
      SDL_Event event;
      if (SDL_PollEvent(&event)) {
        loop.handle(event);
        continue;
      }
      int wait = loop.poll();
      if (wait > 0 && SDL_WaitEventTimeout(&event, wait)) loop.handle(event);
    }
  }
}

}  // namespace

void poll_gamepads(const App& app, GamepadOptions options) {
  try {
    poll_body(app, options);
  } catch (...) {
    // Navigation by pad is a convenience: without it the launcher goes on.
  }
}

void start_gamepad_thread(const App& app) {
  spawn_detached_or_abort([app] { poll_gamepads(app); });
}

}  // namespace mv
