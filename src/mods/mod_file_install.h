// Installing a mod from an archive the player picked: the archive's own
// `mod.ron` says which mod it is. The archive is unpacked into a staging
// folder of the game's own, whatever mod it holds is put in place (a new mod
// turned on, a replaced one keeping its on/off state), and the staging folder
// is removed whatever happened.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/jobs.h"
#include "support/error.h"

namespace mv {

// `<work folder>/mod-file-{game}`, beside the install folders.
std::filesystem::path mod_file_staging(const std::filesystem::path& install_dir, std::string_view game_id);

struct ModFileInstall {
  std::string archive;  // the path as the page sent it
  std::filesystem::path staging;
  std::filesystem::path install_dir;
};

// The worker's body (a JobBody): never cancellable and silent until its
// end. The archive kind comes from the path's last component (lossy UTF-8;
// none gives the empty name). Success: "{name} {version} is installed".
Result<std::string> install_mod_file(JobContext& context, const ModFileInstall& request);

// The command install_mod_file, under the Launcher lock: the game, the mods
// lock, then the job ("Installing mods", label "Installing", not
// cancellable) with its worker started. The archive is not looked at here.
Status install_mod_file_job(const App& app, std::string_view id, const std::string& archive);

}  // namespace mv
