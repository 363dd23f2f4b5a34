// The launcher settings as the running launcher keeps and shows them.
#pragma once

#include <string>

#include "core/model.h"
#include "support/error.h"

namespace mv {

// Writes the Launcher's Settings to its settings path (caller holds the lock).
Status save_settings(const Launcher& launcher);

// The settings view: libraryDir, defaultLibraryDir, customLibrary, onLaunch,
// version, platform, in that order, as compact JSON.
std::string settings_view(const Launcher& launcher);

}  // namespace mv
