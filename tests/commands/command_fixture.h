// A running launcher for command tests: a FakeApp with a registered Launcher
// whose folders all live in a fresh temporary folder.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_app.h"
#include "core/catalogue.h"

namespace mv::testing {

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : app_(std::make_shared<FakeApp>(dir_.path())) { app_->install(make_launcher()); }

  Launcher make_launcher() {
    Launcher launcher;
    launcher.games = builtin_catalogue();
    launcher.settings_path = app_->folders().config / "settings.json";
    launcher.default_library_dir = dir_ / "exe" / "games";
    return launcher;
  }

  // Replaces the registered Launcher's games with `count` copies of the
  // built-in game named g0, g1, ...
  void use_games(size_t count) {
    auto launcher = lock_launcher(*app_);
    Game model = launcher->games.at(0);
    launcher->games.clear();
    for (size_t k = 0; k < count; k++) {
      Game g = model;
      g.id = "g" + std::to_string(k);
      g.folder = "Game " + std::to_string(k);
      launcher->games.push_back(std::move(g));
    }
  }

  std::filesystem::path settings_path() { return app_->folders().config / "settings.json"; }

  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
};

}  // namespace mv::testing
