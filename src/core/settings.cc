/*
 * Applies one change to the launcher's settings through the settings file, and renders the
 * settings as a JSON view.
 */
#include "core/settings.h"

#include <nlohmann/json.hpp>

#include "core/game_view.h"
#include "support/platform.h"
#include "support/text.h"
#include "support/version.h"

namespace mv {

Status update_settings(Launcher& launcher, const std::function<void(Settings&)>& change) {
  auto saved = update_settings_file(launcher.settings_path, launcher.settings, change);
  if (!saved) {
    // The file was not saved, so the change is applied to the in-memory settings alone and the
    // error still reaches the caller.
    change(launcher.settings);
    return fail(saved.error());
  }
  launcher.settings = std::move(*saved);
  return {};
}

std::string settings_view(const Launcher& launcher) {
  nlohmann::ordered_json v;
  v["libraryDir"] = path_text(library_dir(launcher));
  v["defaultLibraryDir"] = path_text(launcher.default_library_dir);
  // True only when the settings name their own library folder; libraryDir is filled either way.
  v["customLibrary"] = launcher.settings.library_dir.has_value();
  v["onLaunch"] = std::string(on_launch_text(launcher.settings.on_launch));
  v["version"] = std::string(launcher_version());
  v["platform"] = std::string(platform_key());
  return dump_json(v);
}

}  // namespace mv
