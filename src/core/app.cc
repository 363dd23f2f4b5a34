/*
 * Locks the shared Launcher: a guard holds the mutex for its whole life and aborts when no state
 * has been registered yet.
 */
#include "core/app.h"

#include <cstdio>
#include <cstdlib>

namespace mv {

LauncherGuard::LauncherGuard(SharedLauncher& shared) : lock_(shared.mutex) {
  if (!shared.launcher) {
    std::fputs("the launcher state is not registered\n", stderr);
    std::abort();
  }
  launcher_ = &*shared.launcher;
}

LauncherGuard lock_launcher(AppHandle& app) { return LauncherGuard(app.shared()); }

FreeSpaceProbe space_probe(const std::shared_ptr<AppHandle>& app) {
  // The probe captures its own copy of the app pointer, keeping the app alive while a worker calls
  // it.
  return [app](const std::filesystem::path& folder) { return app->disk_space(folder); };
}

}  // namespace mv
