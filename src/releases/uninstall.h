// Uninstall: delete the build's files (keeping config/ and mods/), or with
// `everything` every file under the install folder but disc images; then the
// install record, the folders left empty, and the folder's settings entry.
// Nothing is followed out of the install folder: a link inside it is
// deleted as a link, its target untouched. The job cannot be cancelled.
//
// The `uninstall` command runs `uninstall_job` as the Uninstalling job (not
// cancellable; core/jobs.h, start_job).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs.h"
#include "formats/install_record.h"
#include "support/error.h"

namespace mv {

struct UninstallRequest {
  std::filesystem::path install_folder;  // the folder the record was read from
  Record record;                         // a copy of the installed record
  std::string game_id;                   // the `installs` entry to drop
  std::string title;                     // for the toast
  bool everything = false;
};

// The job's body for start_job: uninstall_game with `request`.
JobBody uninstall_job(UninstallRequest request);

// The whole job but its ending. Success is "{title} was uninstalled".
Result<std::string> uninstall_game(JobContext& context, const UninstallRequest& request);

// True for the disc-image extensions an uninstall of everything keeps: iso,
// bin, cue, img, chd, in any case ("game.ISO"); "x.iso.part" is not one.
bool is_disc_image_name(const std::filesystem::path& path);

}  // namespace mv
