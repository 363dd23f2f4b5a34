#include "core/gamepad.h"

#include <SDL.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_app.h"
#include "common/throwing_app.h"
#include "core/catalogue.h"

namespace mv {
namespace {
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;

// A controller that exists only inside SDL: the test sets its buttons and
// axes, and the gamepad thread reads it as it would a real pad.
class VirtualPad {
 public:
  VirtualPad() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "virtual test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) throw std::runtime_error(SDL_GetError());
    joystick_ = SDL_JoystickOpen(index);
    if (!joystick_) throw std::runtime_error(SDL_GetError());
    id_ = SDL_JoystickInstanceID(joystick_);
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad() {
    SDL_JoystickClose(joystick_);
    // Device indexes shift as pads come and go; find this one by its id.
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    }
  }

  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void axis(SDL_GameControllerAxis a, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, a, value); }

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

class GamepadThreadTest : public ::testing::Test {
 protected:
  GamepadThreadTest() : app_(std::make_shared<FakeApp>(dir_.path())) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Launcher launcher;
    launcher.games = builtin_catalogue();
    app_->install(std::move(launcher));
    // A still clock: nothing repeats until the test moves it.
    app_->set_manual_clock(std::chrono::steady_clock::time_point{std::chrono::hours(2)});
  }

  void start() {
    std::promise<void> ready;
    auto up = ready.get_future();
    thread_ = std::jthread([this, &ready](std::stop_token stop) {
      poll_gamepads(app_, GamepadOptions{.stop = stop, .ready = [&ready] { ready.set_value(); }});
    });
    ASSERT_EQ(up.wait_for(20s), std::future_status::ready) << "SDL did not come up";
  }

  // Waits for the n-th pad event and gives every pad action so far.
  std::vector<std::string> pads_after(size_t n) {
    EXPECT_TRUE(app_->wait_for("pad", n)) << "no pad event number " << n;
    std::vector<std::string> out;
    for (const auto& e : app_->events_named("pad")) out.push_back(e.payload);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
  std::jthread thread_;
};

bool default_handler(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST_F(GamepadThreadTest, SdlLeavesTheSignalsToTheLauncher) {
  ASSERT_TRUE(default_handler(SIGINT));
  ASSERT_TRUE(default_handler(SIGTERM));
  // Even when the environment asks SDL to take them.
  setenv("SDL_NO_SIGNAL_HANDLERS", "0", 1);
  start();
  unsetenv("SDL_NO_SIGNAL_HANDLERS");
  EXPECT_TRUE(default_handler(SIGINT));
  EXPECT_TRUE(default_handler(SIGTERM));
}

TEST_F(GamepadThreadTest, AVirtualControllerDrivesThePage) {
  start();
  {
    VirtualPad pad;
    // SDL's stick y grows downwards: fully "up" on the device is the page's up.
    // Holding it is also how the test learns that the thread has opened the pad.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    EXPECT_EQ(pads_after(1), (std::vector<std::string>{"\"up\""}));

    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(pads_after(2).back(), "\"down\"");

    // Still held: the repeat comes once the clock reaches it, not before.
    app_->advance_clock(399ms);
    // Three reads of the moved clock hold one whole pass of the thread's loop
    // (it reads the clock before and after sending): a repeat due by now would
    // have been sent.
    ASSERT_TRUE(app_->wait_for_clock_reads(app_->clock_reads() + 3));
    EXPECT_EQ(app_->events_named("pad").size(), 2u);
    app_->advance_clock(1ms);
    EXPECT_EQ(pads_after(3).back(), "\"down\"");
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(pads_after(4).back(), "\"confirm\"");
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(pads_after(5).back(), "\"back\"");
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);  // North: no action
    pad.button(SDL_CONTROLLER_BUTTON_START, true);

    // Unplugged while holding left: the pad is closed and nothing follows.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_EQ(pads_after(6).back(), "\"left\"");
  }
  app_->advance_clock(10s);
  ASSERT_TRUE(app_->wait_for_clock_reads(app_->clock_reads() + 3));
  EXPECT_EQ(app_->events_named("pad").size(), 6u);

  // A pad plugged in afterwards is opened like the first.
  VirtualPad again;
  again.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_EQ(pads_after(7).back(), "\"right\"");
  for (const auto& e : app_->events()) EXPECT_EQ(e.name, "pad");
}

TEST(GamepadThread, WhatEscapesItEndsTheThreadQuietly) {
  // The clock throws on the thread's first look at the held pads: the thread
  // returns (its caller goes on) instead of ending the program.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  TempDir dir;
  auto app = std::make_shared<testing::ThrowingApp>(dir.path(), "");
  Launcher launcher;
  launcher.games = builtin_catalogue();
  app->install(std::move(launcher));
  app->clock_throws = true;
  poll_gamepads(app);  // without a stop request: only what it throws ends it
  EXPECT_TRUE(app->events().empty());
  // SDL was put down on the way out: the next thread comes up as the first did.
  std::promise<void> ready;
  auto up = ready.get_future();
  app->clock_throws = false;
  std::jthread again([&](std::stop_token stop) {
    poll_gamepads(app, GamepadOptions{.stop = stop, .ready = [&ready] { ready.set_value(); }});
  });
  EXPECT_EQ(up.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace mv
