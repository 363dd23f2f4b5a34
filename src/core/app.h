// What the core needs of the running application. The GTK shell implements
// it; tests use a fake that records events in order.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model.h"
#include "support/disk_space.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// The `Launcher` behind its one mutex, registered once by setup.
struct SharedLauncher {
  std::mutex mutex;
  std::optional<Launcher> launcher;
};

// A held lock on the shared `Launcher`; the lock goes with the guard.
class LauncherGuard {
 public:
  explicit LauncherGuard(SharedLauncher& shared);
  Launcher& operator*() { return *launcher_; }
  Launcher* operator->() { return launcher_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Launcher* launcher_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The shared state. Register it once (setup); lock it everywhere else.
  virtual SharedLauncher& shared() = 0;

  // Sends an event to the page. Never blocks and keeps the order of calls,
  // so it may be called with the Launcher lock held. `payload` is JSON text.
  virtual void emit(std::string_view event, std::string payload) = 0;

  // The main window; each answers false / does nothing when there is none.
  virtual bool main_window_exists() = 0;
  virtual bool main_window_focused() = 0;
  virtual void minimize_main_window() = 0;

  // Ends the program with `code` once the main loop gets to it.
  virtual void request_exit(int code) = 0;
  // Shows a folder in the system file manager.
  virtual Status show_folder(const std::filesystem::path& dir) = 0;

  virtual const Folders& folders() = 0;
  // The monotonic clock of progress throttling and gamepad repeat.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  // The free space of the file system holding `folder`, for every download,
  // unpack and folder copy of the jobs.
  virtual Result<DiskSpace> disk_space(const std::filesystem::path& folder) { return mv::disk_space(folder); }
};

// The application's free-space probe, for code that takes a FreeSpaceProbe.
FreeSpaceProbe space_probe(const std::shared_ptr<AppHandle>& app);

using App = std::shared_ptr<AppHandle>;

// Locks the registered Launcher. No registered Launcher is a broken invariant
// and ends the program.
LauncherGuard lock_launcher(AppHandle& app);

// The opening of every step that acts on one game: locks the Launcher, finds
// the game `id` (failing with "no game called {id}" otherwise) and runs
// `body(launcher, index)` under the lock, which it keeps to the body's end.
// `body` answers a Result, whose error type carries the failed find.
template <class Body>
auto with_game(AppHandle& app, std::string_view id, Body&& body)
    -> decltype(body(std::declval<Launcher&>(), size_t{})) {
  auto launcher = lock_launcher(app);
  auto index = find_game(launcher->games, id);
  if (!index) return std::unexpected(std::move(index.error()));
  return body(*launcher, *index);
}

}  // namespace mv
