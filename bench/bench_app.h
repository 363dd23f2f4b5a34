// The application the benchmarks run the launcher's code in: no window,
// events go nowhere, and the per-user folders lie below one root (or are
// empty, for work that needs none).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "support/folders.h"

namespace mv::bench {

class BenchApp : public AppHandle {
 public:
  BenchApp() = default;
  explicit BenchApp(const std::filesystem::path& root) {
    folders_.config = root / "config" / kAppIdentifier;
    folders_.local_data = root / "data" / kAppIdentifier;
    folders_.profile = root / "home";
    folders_.documents = root / "home" / "Documents";
    folders_.roaming_data = root / "data";
    folders_.temp = root / "tmp";
  }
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

}  // namespace mv::bench
