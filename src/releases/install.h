// Install and update: download and unpack a release build, move its files
// into the install folder keeping the player's changes under config/ and
// mods/, remove what the new build dropped, write the install record and
// register the folder in the launcher settings.
//
// The game commands run `install_job` as an Installing or Updating job
// (core/jobs.h, start_job).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/jobs.h"
#include "formats/install_record.h"
#include "formats/release_types.h"
#include "releases/download.h"
#include "releases/unpack.h"
#include "support/error.h"

namespace mv {

struct InstallRequest {
  DownloadPlan plan;                    // from install_paths for the latest release's build
  std::filesystem::path install_folder; // install_dir of the game
  std::string version;                  // the latest release's version
  std::optional<Record> previous;       // the installed record when updating
  std::string title;                    // the game's title, for the toast
  PackageKind package = PackageKind::Game;
  bool is_update = false;
};

// The job's body for start_job: install_build with `request`.
JobBody install_job(InstallRequest request);

// The whole job but its ending: download and unpack (cancellable), then place
// the files, remove the dropped ones, write the record and save the settings
// (not cancellable), and always clean the staging folder (the part file goes
// only on success). Success is the toast text: "{title} is installed", or
// "{title} is up to date: version {version}" for an update.
Result<std::string> install_build(JobContext& context, const InstallRequest& request);

// The steps after unpacking: marks the job not cancellable, creates the
// install folder, places the unpacked files ("Installing" progress), removes
// the files of `request.previous` that the build dropped, and writes the
// install record. Settings and staging are left to the caller.
Status install_unpacked(JobContext& context, const Unpacked& unpacked, const InstallRequest& request);

// Gives the engine's executable and mod manager (the names of the job's
// game's Engine) mode 0755 in `install_folder` when their mode has no
// execute bit, as in a zip made on MS-DOS or Windows. Nothing else changes.
Status make_engine_programs_executable(JobContext& context, const std::filesystem::path& install_folder);

}  // namespace mv
