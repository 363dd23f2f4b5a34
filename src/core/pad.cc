/*
 * Maps pad buttons and polled pad states to page actions and forwards them to the page.
 * PadNavigator keeps the one held direction in repeat_. press restarts it for a d-pad button, poll
 * replaces, repeats or clears it from the pads' states, and next_repeat tells the caller when a
 * poll could next send. send_pad checks under a brief Launcher lock that no game is playing before
 * it emits.
 */
#include "core/pad.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mv {
namespace {

bool is_direction(PadAction action) { return action != PadAction::Confirm && action != PadAction::Back; }

// Time from `then` to `now`; a clock that reads earlier than `then` counts as no time.
PadClock::duration elapsed(PadClock::time_point now, PadClock::time_point then) {
  return now < then ? PadClock::duration::zero() : now - then;
}

std::optional<PadAction> button_action(PadButton button) {
  switch (button) {
    case PadButton::DpadUp: return PadAction::Up;
    case PadButton::DpadDown: return PadAction::Down;
    case PadButton::DpadLeft: return PadAction::Left;
    case PadButton::DpadRight: return PadAction::Right;
    case PadButton::South: return PadAction::Confirm;
    case PadButton::East: return PadAction::Back;
    // Other gives no action, so press sends nothing and leaves the repeat as it was.
    case PadButton::Other: break;
  }
  return std::nullopt;
}

bool any_game_playing(AppHandle& app) {
  auto launcher = lock_launcher(app);
  return std::ranges::any_of(launcher->games,
                             [](const Game& game) { return game.job && game.job->kind == JobKind::Playing; });
}

}  // namespace

std::string_view pad_action_name(PadAction action) {
  switch (action) {
    case PadAction::Confirm: return "confirm";
    case PadAction::Back: return "back";
    case PadAction::Up: return "up";
    case PadAction::Down: return "down";
    case PadAction::Left: return "left";
    case PadAction::Right: return "right";
  }
  return "confirm";
}

std::optional<PadAction> held_direction(const PadState& pad) {
  if (pad.up) return PadAction::Up;
  if (pad.down) return PadAction::Down;
  if (pad.left) return PadAction::Left;
  if (pad.right) return PadAction::Right;
  float x = std::fabs(pad.stick_x);
  float y = std::fabs(pad.stick_y);
  // NaN compares false everywhere, so a broken reading points nowhere.
  if (!(std::max(x, y) >= kStickThreshold)) return std::nullopt;
  // For example, stick_x 0.7 and stick_y -0.65 reach 0.7, past 0.6, and x is larger, so the result
  // is Right. At equal axes x > y fails, and the vertical sign decides.
  if (x > y) return pad.stick_x > 0 ? PadAction::Right : PadAction::Left;
  return pad.stick_y > 0 ? PadAction::Up : PadAction::Down;
}

std::optional<PadAction> PadNavigator::press(PadButton button, PadClock::time_point now) {
  auto action = button_action(button);
  if (action && is_direction(*action)) repeat_ = PadRepeat{*action, now, now};
  return action;
}

std::optional<PadAction> PadNavigator::poll(std::span<const PadState> pads, PadClock::time_point now) {
  std::optional<PadAction> held;
  for (const PadState& pad : pads) {
    held = held_direction(pad);
    if (held) break;
  }
  if (!held) {
    repeat_.reset();
    return std::nullopt;
  }
  // A direction different from the one held is sent at once and restarts the repeat timing.
  if (!repeat_ || repeat_->current != *held) {
    repeat_ = PadRepeat{*held, now, now};
    return held;
  }
  // With kFirstRepeat at 400 ms and kRepeatInterval at 120 ms, a direction first sent at 0 repeats
  // at 400 ms, then at 520 and 640; a poll at 300 sends nothing.
  if (elapsed(now, repeat_->started) >= kFirstRepeat && elapsed(now, repeat_->last_sent) >= kRepeatInterval) {
    repeat_->last_sent = now;
    return held;
  }
  return std::nullopt;
}

std::optional<PadClock::time_point> PadNavigator::next_repeat() const {
  if (!repeat_) return std::nullopt;
  // Right after the first send, last_sent equals started, so this gives started plus 400 ms; after
  // a repeat at 400 it gives 520.
  return std::max(repeat_->started + kFirstRepeat, repeat_->last_sent + kRepeatInterval);
}

void send_pad(AppHandle& app, PadAction action) {
  // The lock is let go before the window is asked, so nothing is emitted under it.
  bool playing = any_game_playing(app);
  // Any game with a Playing job blocks every action, and so does a missing or unfocused main
  // window.
  if (playing || !app.main_window_exists() || !app.main_window_focused()) return;
  // A std::string first: GCC 12 takes `"..." + std::string&&` for an overlapping copy (-Wrestrict).
  app.emit("pad", std::string("\"") + std::string(pad_action_name(action)) + "\"");
}

}  // namespace mv
