// An app whose n-th send of one event throws instead of going out, and whose
// clock can be made to throw: for tests that show a thread survives what
// escapes its work. Every other send is recorded as FakeApp records it.
#pragma once

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/fake_app.h"

namespace mv::testing {

inline constexpr std::string_view kThrownText = "the event could not be sent";

class ThrowingApp : public FakeApp {
 public:
  ThrowingApp(const std::filesystem::path& root, std::string event, int nth = 1)
      : FakeApp(root), event_(std::move(event)), nth_(nth) {}

  void emit(std::string_view event, std::string payload) override {
    if (event == event_ && ++seen_ == nth_) throw std::runtime_error(std::string(kThrownText));
    FakeApp::emit(event, std::move(payload));
  }

  std::chrono::steady_clock::time_point now() override {
    if (clock_throws) throw std::runtime_error("the clock stopped");
    return FakeApp::now();
  }

  std::atomic<bool> clock_throws{false};

 private:
  std::string event_;
  int nth_;
  std::atomic<int> seen_{0};
};

}  // namespace mv::testing
