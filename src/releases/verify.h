// Verify and repair: hash every file the install record lists, and when some
// are damaged or missing, download the installed release again and put fresh
// copies of exactly those files back. A changed file under config/ or mods/
// is the player's, not damage; a missing one is damage. The record and the
// settings are never rewritten.
//
// The `verify` command runs `verify_job` as the Verifying job ("Checking
// files", core/jobs.h, start_job).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs.h"
#include "formats/install_record.h"
#include "releases/download.h"
#include "releases/unpack.h"
#include "support/error.h"
#include "support/threads.h"

namespace mv {

struct VerifyRequest {
  DownloadPlan plan;                     // install_paths of the record's version and archive
  std::filesystem::path install_folder;  // the folder the record was read from
  Record record;                         // a copy of the installed record
};

// The job's body for start_job: verify_install with `request`.
JobBody verify_job(VerifyRequest request);

// The whole job but its ending. Success is the toast text: "All {N} files
// are intact", "Repaired 1 file" or "Repaired {n} files".
Result<std::string> verify_install(JobContext& context, const VerifyRequest& request);

// Starts one of the check's hashing threads (start_helper_thread, or a test's
// own). It may throw (std::system_error when the system has no thread to
// give) or return a thread that is not joinable; the check then runs on the
// threads it has, or on the job's own.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The recorded paths whose file is missing, unreadable, reached through a
// link, or changed (outside config/ and mods/), in path order, with
// "Checking files" progress (cancellable). Files are hashed on up to four
// threads that `start` starts.
Result<std::vector<std::string>> find_damage(JobContext& context, const std::filesystem::path& install_folder,
                                             const Record& record,
                                             const ThreadStarter& start = start_helper_thread);

// Marks the job not cancellable, reports "Repairing", and moves the fresh
// copy of each damaged path from `fresh` into the install folder. A path the
// fresh build does not hold with the recorded hash entry fails with
// "{path} in the download is not the installed version's".
Status repair_files(JobContext& context, const Unpacked& fresh, const std::filesystem::path& install_folder,
                    const Record& record, const std::vector<std::string>& damaged);

}  // namespace mv
