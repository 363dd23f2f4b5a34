// Where a release archive is downloaded and unpacked, and the resumable,
// verified download itself. The mods installer uses the same download with
// plans of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "core/model.h"
#include "formats/release_types.h"
#include "releases/http.h"
#include "support/error.h"

namespace mv {

// One archive to fetch.
struct DownloadPlan {
  std::string url;
  Build build;                  // file, expected size, expected SHA-256 ("" = not compared)
  std::filesystem::path part;   // receives the bytes; kept after failures so the next attempt resumes
  std::filesystem::path staging;  // where the archive is unpacked
  // The same download's part file under an earlier naming, which could stand
  // for more than one download; download_resumable removes it. Empty: none.
  std::filesystem::path earlier_part;
};

// The name of a part file: the pieces joined with "-", each with "%" and "-"
// written as "%25" and "%2D", then ".part", so that no two lists of pieces
// give one name ("a-b", "c" and "a", "b-c" differ). Pieces without either
// character keep the name they always had.
std::string part_file_name(std::initializer_list<std::string_view> pieces);
// The name the pieces had before, plainly joined with "-", when it is not
// their name now and no download has it now; else "".
std::string earlier_part_file_name(std::initializer_list<std::string_view> pieces);

// The plan for one release archive of a game whose install folder is
// `install_folder`: the work folder ".marrowvane" beside it holds
// "downloads/" + part_file_name({game, version, file}) and "staging-<game>"; the address
// is "<download base>v<version>/<file>". Refuses a version or file name that
// could not be part of a file name. A build with an empty SHA-256 is planned
// like any other: its publisher chose not to give a digest, and the download
// is then only size-checked (still over https, as every request is).
Result<DownloadPlan> install_paths(const Engine& engine, std::string_view game_id, std::string_view version,
                                   const Build& build, const std::filesystem::path& install_folder);

// Brings the part file to the build's size (resuming with Range when part of
// it is there) and checks its SHA-256, reporting "<label>" progress with
// "X of Y" and the speed, then "Checking the download". On success the part
// file holds exactly the expected bytes. A cancel ends it with the
// cancellation and keeps the part file; a digest mismatch deletes it. A body
// longer than the size leaves one byte more than the size (the next attempt
// drops it). Nothing is requested unless the bytes still to come fit in the
// free space beside the file system's reserve (space_reserve, asked of the
// application's probe), and the writing stops at that reserve:
// "cannot write {part}: not enough free space: ...".
// The part file is locked against another launcher for the whole call
// (`<part>.lock`, gone afterwards): a second download of it meanwhile fails
// with "{part} is being written by another launcher; try again when its
// download has ended" and leaves it alone.
Status download_resumable(const DownloadPlan& plan, JobContext& context, std::string_view label);
Status download_resumable(const DownloadPlan& plan, JobContext& context, std::string_view label,
                          const HttpClient& client);

// What one download_resumable call keeps for its transfer reports.
struct DownloadProgress {
  std::optional<uint64_t> baseline;  // bytes at the first report: the speed counts from there
  JobContext& context;
  std::string label;
  uint64_t size = 0;
  std::chrono::steady_clock::time_point started;
};

// One transfer report: the cancel test and the throttle of report_progress,
// then the fraction, "X of Y" and, after 1 s, " · Z/s" on the game's job.
Status report_download_progress(DownloadProgress& progress, uint64_t received);

// Removes the staging folder, the part file when asked, then the downloads
// folder and the work folder if they are left empty. Never fails.
void clean_staging(const DownloadPlan& plan, bool remove_part);

}  // namespace mv
