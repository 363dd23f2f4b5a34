// An AppHandle for tests: records every event in order, fakes the window,
// and lets a test move the clock by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "core/app.h"

namespace mv::testing {

struct Event {
  std::string name;
  std::string payload;  // JSON text
};

class FakeApp : public AppHandle {
 public:
  // Folders all live under `root` (config, data, home, downloads...).
  explicit FakeApp(const std::filesystem::path& root);

  SharedLauncher& shared() override { return shared_; }
  void emit(std::string_view event, std::string payload) override;
  bool main_window_exists() override { return window_exists; }
  bool main_window_focused() override { return window_focused; }
  void minimize_main_window() override;
  void request_exit(int code) override;
  Status show_folder(const std::filesystem::path& dir) override;
  const Folders& folders() override { return folders_; }
  std::chrono::steady_clock::time_point now() override;
  Result<DiskSpace> disk_space(const std::filesystem::path& folder) override {
    return disk_probe ? disk_probe(folder) : AppHandle::disk_space(folder);
  }

  // Registers a Launcher as setup would.
  void install(Launcher launcher);

  std::vector<Event> events();
  std::vector<Event> events_named(std::string_view name);
  void clear_events();
  // Waits (up to `timeout`) until an event named `name` has been recorded
  // `count` times in total. Returns whether it happened.
  bool wait_for(std::string_view name, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The clock: real time unless a test sets a manual time.
  void set_manual_clock(std::chrono::steady_clock::time_point t);
  void advance_clock(std::chrono::nanoseconds d);
  // How often the manual clock has been read. A thread that reads it after the
  // test moved it has seen the new time: waiting for reads shows that a
  // thread has looked, where a sleep only hopes it has.
  size_t clock_reads();
  bool wait_for_clock_reads(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  bool window_exists = true;
  bool window_focused = true;
  int minimize_count = 0;
  std::vector<int> exit_requests;
  std::vector<std::filesystem::path> shown_folders;
  // Stands for the file systems' free space when set (before a job starts).
  FreeSpaceProbe disk_probe;

 private:
  SharedLauncher shared_;
  Folders folders_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool manual_clock_ = false;
  std::chrono::steady_clock::time_point clock_{};
  size_t clock_reads_ = 0;
};

}  // namespace mv::testing
