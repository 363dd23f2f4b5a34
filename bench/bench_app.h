// The application the benchmarks run the launcher's code in: no window,
// events go nowhere, and the per-user folders lie below one root (or are
// empty, for work that needs none).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/app.h"
#include "core/jobs.h"
#include "support/folders.h"

namespace mv::bench {

// The per-user folders, all below `root`.
inline Folders folders_below(const std::filesystem::path& root) {
  Folders folders;
  folders.config = root / "config" / kAppIdentifier;
  folders.local_data = root / "data" / kAppIdentifier;
  folders.profile = root / "home";
  folders.documents = root / "home" / "Documents";
  folders.roaming_data = root / "data";
  folders.temp = root / "tmp";
  return folders;
}

class BenchApp : public AppHandle {
 public:
  BenchApp() = default;
  explicit BenchApp(const std::filesystem::path& root) : folders_(folders_below(root)) {}
  SharedLauncher& shared() override { return shared_; }
  void emit(std::string_view, std::string) override {}
  bool main_window_exists() override { return false; }
  bool main_window_focused() override { return false; }
  void minimize_main_window() override {}
  void request_exit(int) override {}
  Status show_folder(const std::filesystem::path&) override { return {}; }
  const Folders& folders() override { return folders_; }

 private:
  SharedLauncher shared_;
  Folders folders_;
};

// A launcher that knows one game, `id`, and nothing else: enough for a job
// to run on.
inline Launcher launcher_with_game(std::string id) {
  Launcher launcher;
  Game game;
  game.id = std::move(id);
  launcher.games.push_back(std::move(game));
  return launcher;
}

// Starts a cancellable job on the first game, under the lock, as a command
// does before it hands the work to a worker.
inline JobContext begin_first_game_job(const std::shared_ptr<BenchApp>& app, JobKind kind, std::string label) {
  auto launcher = lock_launcher(*app);
  return begin_job(*launcher, app, 0, kind, std::move(label), true);
}

}  // namespace mv::bench
