#include "core/pad.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/fake_app.h"
#include "core/catalogue.h"

namespace mv {
namespace {
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;

constexpr PadClock::time_point kStart{std::chrono::hours(5)};

// A pad holding these d-pad buttons, its stick at (x, y).
PadState pad(bool up, bool down, bool left, bool right, float x = 0, float y = 0) {
  PadState p;
  p.up = up;
  p.down = down;
  p.left = left;
  p.right = right;
  p.stick_x = x;
  p.stick_y = y;
  return p;
}
PadState dpad_up() { return pad(true, false, false, false); }
PadState dpad_down() { return pad(false, true, false, false); }
PadState dpad_left() { return pad(false, false, true, false); }
PadState dpad_right() { return pad(false, false, false, true); }
PadState stick(float x, float y) { return pad(false, false, false, false, x, y); }
const PadState kIdle{};

struct Sent {
  int ms;
  std::string action;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) { return out << s.action << "@" << s.ms; }

// Drives a navigator on a hand-moved clock, in milliseconds from kStart, and
// keeps what it says to send.
class Driver {
 public:
  void press(int ms, PadButton button) { keep(ms, navigator_.press(button, at(ms))); }

  // Polls every `step` ms from `from` up to (not including) `to`, the pads as given.
  void hold(int from, int to, std::vector<PadState> pads, int step = 1) {
    for (int ms = from; ms < to; ms += step) keep(ms, navigator_.poll(pads, at(ms)));
  }

  void poll_at(int ms, std::vector<PadState> pads) { keep(ms, navigator_.poll(pads, at(ms))); }

  std::vector<Sent> sent;
  PadNavigator navigator_;
  // Called with every action to send, after it is noted.
  std::function<void(int, PadAction)> on_send;

 private:
  static PadClock::time_point at(int ms) { return kStart + std::chrono::milliseconds(ms); }
  void keep(int ms, std::optional<PadAction> action) {
    if (!action) return;
    sent.push_back(Sent{ms, std::string(pad_action_name(*action))});
    if (on_send) on_send(ms, *action);
  }
};

TEST(PadNavigator, APressReleasedBeforeTheFirstRepeatSendsOnce) {
  Driver d;
  d.press(0, PadButton::DpadUp);
  d.hold(0, 390, {dpad_up()});  // the polls still see the button held
  d.hold(390, 1500, {kIdle});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "up"}}));
  EXPECT_FALSE(d.navigator_.repeat());
}

TEST(PadNavigator, AHeldDirectionRepeatsAfter400msThenEvery120ms) {
  struct Case {
    int step;
    std::vector<int> times;
  };
  // With coarse polls each send comes at the first poll at or after its time,
  // and each gap counts from the previous send.
  for (const Case& c : {Case{1, {0, 400, 520, 640, 760, 880}}, Case{7, {0, 406, 532, 658, 784, 910}}}) {
    Driver d;
    d.press(0, PadButton::DpadUp);
    d.hold(0, 951, {dpad_up()}, c.step);
    std::vector<Sent> expected;
    for (int t : c.times) expected.push_back({t, "up"});
    EXPECT_EQ(d.sent, expected) << "polls every " << c.step << " ms";
  }
}

TEST(PadNavigator, AHoldFoundByAPollStartsAtThatPoll) {
  Driver d;
  d.hold(0, 100, {kIdle});
  d.hold(100, 700, {stick(0, -1)});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{100, "down"}, {500, "down"}, {620, "down"}}));
}

TEST(PadNavigator, ANewDirectionIsSentAtOnceAndRestartsTheTiming) {
  // The stick rolls from up to right without passing through the middle.
  Driver d;
  d.hold(0, 500, {stick(0, 1)});
  d.hold(500, 1050, {stick(1, 0.2f)});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "up"}, {400, "up"}, {500, "right"}, {900, "right"}, {1020, "right"}}));

  // On the d-pad, a press of the new direction sends it at once.
  Driver pressed;
  pressed.press(0, PadButton::DpadUp);
  pressed.hold(0, 300, {dpad_up()});
  pressed.press(300, PadButton::DpadRight);
  pressed.hold(300, 720, {dpad_right()});
  EXPECT_EQ(pressed.sent, (std::vector<Sent>{{0, "up"}, {300, "right"}, {700, "right"}}));
}

TEST(PadNavigator, ARepressOfTheHeldDirectionSendsAtOnceAndRestartsTheTiming) {
  Driver d;
  d.press(0, PadButton::DpadUp);
  d.hold(0, 450, {dpad_up()});
  d.press(450, PadButton::DpadUp);
  d.hold(450, 1000, {dpad_up()});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "up"}, {400, "up"}, {450, "up"}, {850, "up"}, {970, "up"}}));
}

TEST(PadNavigator, FaceButtonsSendOnceAndLeaveTheRepeatAlone) {
  Driver d;
  d.press(0, PadButton::DpadLeft);
  d.hold(0, 200, {dpad_left()});
  d.press(200, PadButton::South);
  d.press(210, PadButton::East);
  d.press(220, PadButton::Other);  // North, shoulders, triggers, start...
  d.hold(200, 530, {dpad_left()});
  EXPECT_EQ(d.sent,
            (std::vector<Sent>{{0, "left"}, {200, "confirm"}, {210, "back"}, {400, "left"}, {520, "left"}}));

  // Holding South repeats nothing: only a press sends.
  Driver held;
  held.press(0, PadButton::South);
  held.hold(0, 1000, {kIdle});
  EXPECT_EQ(held.sent, (std::vector<Sent>{{0, "confirm"}}));
}

TEST(PadNavigator, HeldDirectionOfOnePad) {
  struct Case {
    PadState pad;
    std::optional<PadAction> expected;
  };
  using enum PadAction;
  const std::vector<Case> cases = {
      {stick(0.6f, 0), Right},
      {stick(0.59f, 0), std::nullopt},
      {stick(-0.6f, 0), Left},
      {stick(0, 0.6f), Up},      // y grows upwards
      {stick(0, -0.6f), Down},
      {stick(0, 0.59f), std::nullopt},
      {stick(0.7f, 0.7f), Up},   // a tie is vertical
      {stick(-0.7f, -0.7f), Down},
      {stick(0.6f, -0.6f), Down},
      {stick(-0.8f, 0.3f), Left},
      {stick(0.3f, -0.8f), Down},
      {stick(0.61f, -0.6f), Right},
      {stick(1, 1), Up},
      {stick(0, 0), std::nullopt},
      {pad(true, false, false, true), Up},  // a d-pad diagonal reads as its vertical
      {pad(false, true, true, false), Down},
      {pad(false, false, true, true), Left},
      {pad(false, true, false, false, 0, 1), Down},  // the d-pad wins over the stick
      {pad(false, false, false, true, -1, 0), Right},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(held_direction(cases[i].pad), cases[i].expected) << "case " << i;
  }
}

TEST(PadNavigator, AWaveringStickStartsAgainEachTimeItComesBack) {
  Driver d;
  d.poll_at(0, {stick(0.6f, 0)});
  d.poll_at(10, {stick(0.59f, 0)});
  d.poll_at(20, {stick(0.6f, 0)});
  d.poll_at(30, {stick(0.6f, 0)});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "right"}, {20, "right"}}));
}

TEST(PadNavigator, TheFirstPadHoldingADirectionWins) {
  Driver second_only;
  second_only.hold(0, 530, {kIdle, dpad_down()});
  EXPECT_EQ(second_only.sent, (std::vector<Sent>{{0, "down"}, {400, "down"}, {520, "down"}}));

  // Pad 1 holds its stick right; pad 2 presses up: the press sends up, the
  // next poll finds pad 1 first and sends right, then right repeats.
  Driver d;
  d.hold(0, 100, {stick(1, 0), kIdle});
  d.press(100, PadButton::DpadUp);
  d.hold(101, 650, {stick(1, 0), dpad_up()});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "right"}, {100, "up"}, {101, "right"}, {501, "right"}, {621, "right"}}));
}

TEST(PadNavigator, AClockThatReadsEarlierCountsAsNoTime) {
  Driver d;
  d.poll_at(1000, {dpad_up()});
  d.poll_at(200, {dpad_up()});
  d.poll_at(1399, {dpad_up()});
  d.poll_at(1400, {dpad_up()});
  EXPECT_EQ(d.sent, (std::vector<Sent>{{1000, "up"}, {1400, "up"}}));
}

TEST(PadNavigator, NextRepeatIsTheFirstInstantAPollWouldSend) {
  Driver d;
  EXPECT_FALSE(d.navigator_.next_repeat());
  d.press(0, PadButton::DpadDown);
  EXPECT_EQ(d.navigator_.next_repeat(), kStart + 400ms);
  d.hold(0, 401, {dpad_down()});
  EXPECT_EQ(d.navigator_.next_repeat(), kStart + 520ms);
  d.poll_at(450, {kIdle});
  EXPECT_FALSE(d.navigator_.next_repeat());
}

// send_pad against a fake window and a Launcher with the built-in game.
class SendPadTest : public ::testing::Test {
 protected:
  SendPadTest() : app_(std::make_shared<FakeApp>(dir_.path())) {
    Launcher launcher;
    launcher.games = builtin_catalogue();
    app_->install(std::move(launcher));
  }

  void set_job(std::optional<JobKind> kind) {
    auto launcher = lock_launcher(*app_);
    if (kind) {
      Job job;
      job.kind = *kind;
      launcher->games[0].job = job;
    } else {
      launcher->games[0].job.reset();
    }
  }

  std::vector<std::string> pad_payloads() {
    std::vector<std::string> out;
    for (const auto& e : app_->events_named("pad")) out.push_back(e.payload);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
};

TEST_F(SendPadTest, EachActionGoesOutAsAJsonString) {
  for (auto action : {PadAction::Confirm, PadAction::Back, PadAction::Up, PadAction::Down, PadAction::Left,
                      PadAction::Right}) {
    send_pad(*app_, action);
  }
  EXPECT_EQ(pad_payloads(),
            (std::vector<std::string>{"\"confirm\"", "\"back\"", "\"up\"", "\"down\"", "\"left\"", "\"right\""}));
}

TEST_F(SendPadTest, NothingGoesOutWithoutFocusOrWindowOrWhilePlaying) {
  app_->window_focused = false;
  send_pad(*app_, PadAction::Up);
  app_->window_focused = true;
  app_->window_exists = false;
  send_pad(*app_, PadAction::Up);
  app_->window_exists = true;
  set_job(JobKind::Playing);
  send_pad(*app_, PadAction::Up);
  EXPECT_TRUE(app_->events().empty());

  // A job of another kind does not stop the pad.
  for (auto kind : {JobKind::Installing, JobKind::Updating, JobKind::Verifying, JobKind::Uninstalling,
                    JobKind::InstallingMods, JobKind::ImportingTextures}) {
    set_job(kind);
    send_pad(*app_, PadAction::Down);
  }
  EXPECT_EQ(pad_payloads().size(), 6u);
}

TEST_F(SendPadTest, AHoldThroughAGameKeepsItsTiming) {
  Driver d;
  std::vector<Sent> emitted;
  d.on_send = [&](int ms, PadAction action) {
    size_t before = app_->events_named("pad").size();
    send_pad(*app_, action);
    if (app_->events_named("pad").size() > before) emitted.push_back({ms, std::string(pad_action_name(action))});
  };
  set_job(JobKind::Playing);
  d.press(0, PadButton::DpadUp);
  d.hold(0, 450, {dpad_up()});
  set_job(std::nullopt);
  app_->window_focused = false;
  d.hold(450, 600, {dpad_up()});
  app_->window_focused = true;
  d.hold(600, 770, {dpad_up()});
  // Sent all along, but the page saw only the repeats after the game ended and
  // the window came back; the first of them is a repeat, not a fresh send.
  EXPECT_EQ(d.sent, (std::vector<Sent>{{0, "up"}, {400, "up"}, {520, "up"}, {640, "up"}, {760, "up"}}));
  EXPECT_EQ(emitted, (std::vector<Sent>{{640, "up"}, {760, "up"}}));
}

}  // namespace
}  // namespace mv
