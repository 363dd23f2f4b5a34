// Gamepad navigation rules: which pad input becomes which page action, when a
// held direction repeats, and when an action reaches the page. Pure of any
// gamepad library: the gamepad thread (core/gamepad.h) feeds it button presses
// and each pad's state, read at instants of its own monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/app.h"

namespace mv {

// What the page is asked to do: "confirm", "back" or one of four directions.
enum class PadAction : uint8_t { Confirm, Back, Up, Down, Left, Right };

// The action's name as the page receives it: "confirm", "back", "up", ...
std::string_view pad_action_name(PadAction action);

// The buttons that act, by their place on the standard layout (South is the
// lower face button, East the right one); every other button is Other.
enum class PadButton : uint8_t { DpadUp, DpadDown, DpadLeft, DpadRight, South, East, Other };

// One pad as it is now: its d-pad and its left stick. The stick's axes run
// from -1 to 1, x growing to the right and y growing upwards.
struct PadState {
  bool up = false;
  bool down = false;
  bool left = false;
  bool right = false;
  float stick_x = 0;
  float stick_y = 0;
};

// A stick counts as pointing once its larger axis reaches this far.
inline constexpr float kStickThreshold = 0.6f;
// A held direction repeats first after this long, then at this pace.
inline constexpr std::chrono::milliseconds kFirstRepeat{400};
inline constexpr std::chrono::milliseconds kRepeatInterval{120};

// The direction `pad` holds: the d-pad first (up, down, left, right: a d-pad
// diagonal reads as its vertical), else the stick when it reaches the
// threshold, its larger axis deciding (a tie is vertical).
std::optional<PadAction> held_direction(const PadState& pad);

using PadClock = std::chrono::steady_clock;

// The direction being held: since when, and when it was last sent.
struct PadRepeat {
  PadAction current;
  PadClock::time_point started;
  PadClock::time_point last_sent;
};

// Turns presses and polls of the pads into the actions to send, keeping the
// repeat of a held direction. Each call returns the action to send now, if any.
class PadNavigator {
 public:
  // A button press on any pad: a d-pad direction is sent at once and restarts
  // its repeat (also when it is the direction already held); South and East
  // send "confirm" and "back" and leave the repeat alone.
  std::optional<PadAction> press(PadButton button, PadClock::time_point now);

  // A look at every connected pad, in pad-id order, once no event is pending.
  // The first pad that holds a direction decides; a new direction is sent at
  // once, the same one again after kFirstRepeat and then every kRepeatInterval.
  std::optional<PadAction> poll(std::span<const PadState> pads, PadClock::time_point now);

  // When the held direction is next due to repeat; none while nothing is held.
  std::optional<PadClock::time_point> next_repeat() const;

  const std::optional<PadRepeat>& repeat() const { return repeat_; }

 private:
  std::optional<PadRepeat> repeat_;
};

// Offers one action to the page: it goes out as the event "pad" only while the
// main window has the input focus and no game is being played. Takes the
// Launcher lock briefly, so the caller must not hold it.
void send_pad(AppHandle& app, PadAction action);

}  // namespace mv
