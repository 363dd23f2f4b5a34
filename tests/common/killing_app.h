// An app that kills its own process with SIGKILL when the job shows a given
// label for the n-th time (and, when `at` is set, at a fraction of at least
// `at`), for tests that show a job interrupted at any moment leaves nothing
// broken. An empty label never kills. Its clock moves 150 ms per reading, so
// no progress report is throttled away.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/fake_app.h"

namespace mv::testing {

class KillingApp : public FakeApp {
 public:
  KillingApp(const std::filesystem::path& root, std::string label, int nth, std::optional<float> at = std::nullopt)
      : FakeApp(root), label_(std::move(label)), nth_(nth), at_(at) {}

  void emit(std::string_view event, std::string payload) override {
    if (event == "game-changed" && !label_.empty()) {
      auto view = nlohmann::json::parse(payload);
      if (view.value("busyLabel", "") == label_) {
        bool fraction_matches = !at_ || (view["progress"].is_number() && view["progress"].get<float>() >= *at_);
        if (fraction_matches && ++seen_ == nth_) ::kill(::getpid(), SIGKILL);
      }
    }
    FakeApp::emit(event, std::move(payload));
  }

  std::chrono::steady_clock::time_point now() override {
    ticks_ += std::chrono::milliseconds(150);
    return std::chrono::steady_clock::time_point(ticks_);
  }

 private:
  std::string label_;
  int nth_;
  std::optional<float> at_;
  int seen_ = 0;
  std::chrono::steady_clock::duration ticks_{std::chrono::hours(1)};
};

}  // namespace mv::testing
