// The launcher settings as the running launcher keeps and shows them.
#pragma once

#include <functional>
#include <string>

#include "core/model.h"
#include "support/error.h"

namespace mv {

// Makes one change to the Launcher's Settings and saves it (caller holds the
// lock). The save starts from the file as it is now, so what another launcher
// saved since is kept, and the Launcher then holds what was written. A failed
// save still leaves the change in the Launcher, as a running launcher acts on it.
Status update_settings(Launcher& launcher, const std::function<void(Settings&)>& change);

// The settings view: libraryDir, defaultLibraryDir, customLibrary, onLaunch,
// version, platform, in that order, as compact JSON.
std::string settings_view(const Launcher& launcher);

}  // namespace mv
