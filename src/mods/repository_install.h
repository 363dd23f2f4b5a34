// Installing mods from the repository: the command's part, which settles
// under the Launcher lock what needs no download (and, for the recommended
// set, turns on at once what is installed already), and the worker, which
// downloads, unpacks and installs the rest one after the other.
//
// Each mod's download is a part file kept between attempts, so a cancelled
// or broken download resumes; its staging folder is unpacked into and then
// removed. Both live in the work folder beside the install folders and carry
// the game's id in their names, so two games of one library never share one.
// A mod new to the mods folder is marked (`<staging>.new`) until it is turned
// on, so an install killed between the two still ends with it on when run
// again, as one never interrupted would.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/jobs.h"
#include "formats/mods_index.h"
#include "releases/download.h"
#include "support/error.h"

namespace mv {

// The launcher's work folder for the install folder: `.marrowvane` in the
// folder that holds it (in the install folder itself when it has no parent).
std::filesystem::path mods_work_folder(const std::filesystem::path& install_dir);

// The download of `mod` for the game `game_id`: the part file
// `<work>/downloads/` + part_file_name({"mod", game, id, version, file}) (with
// earlier_part_file_name of the same as its earlier part), the staging folder
// `<work>/mod-{game}-{id}`, the mod's address, size and SHA-256 (none: not
// compared). Refuses an id that breaks the mod-id rule, and a version or file
// name that could not be one part of a file name, before any path is built.
Result<DownloadPlan> mod_download_plan(const RegistryMod& mod, std::string_view game_id,
                                       const std::filesystem::path& install_dir);

// What the worker installs, in order.
struct RepositoryInstall {
  std::string game_id;
  std::filesystem::path install_dir;
  std::vector<RegistryMod> mods;
  bool take = false;  // the recommended set: every mod ends up turned on
};

// The worker's body (a JobBody): for mod i of n, "Downloading {name}" (with
// " (i/n)" when n > 1), cancellable; then "Installing {name}…", not
// cancellable: unpack, install (an archive holding another mod's id fails
// before anything is written), and with `take` turn the mod on. The first
// failure, wrapped in the mod's name, ends the loop: the mods before it stay
// installed, those after it are not tried. Success: "{name} {version} is
// installed", or "{n} mods are installed".
Result<std::string> install_registry_mods(JobContext& context, const RepositoryInstall& request);

// The commands install_mods (`take` false) and take_recommended (`take`
// true), under the Launcher lock: the game, the mods lock, every id resolved
// in the game's repository mods ("{id} is not in the mods repository", and
// nothing is done). With `take`, the mods installed at the offered version
// are turned on at once (mods-changed, then "{name} is on" / "{n} mods are
// on" when nothing is left to fetch). The rest go to one worker, started as
// the game's job ("Installing mods", label "Downloading", cancellable).
Status install_mods_job(const App& app, std::string_view id, std::span<const std::string> mod_ids, bool take);

}  // namespace mv
