// Unpacking an engine build into its staging folder: gzip tar and zip
// archives, read with libarchive through our own entry loop (libarchive never
// writes to disk for us). Every entry path is checked before any file-system
// call; links, hard links and devices are never created; files are created
// with O_NOFOLLOW and get 0755 when the archive gave them any execute bit,
// else 0644. Each file's SHA-256 is computed while it is written.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "releases/download.h"
#include "support/error.h"

namespace mv {

// Relative path ("a/b", parts joined by "/") -> hash entry (64 lower-case hex
// digits). Ordered by the paths' bytes.
using FileMap = std::map<std::string, std::string>;

// A build unpacked in its staging folder.
struct Unpacked {
  // The folder matching the archive's root after the top-folder strip: the
  // staging folder, or the staging folder joined with the stripped folder.
  std::filesystem::path root;
  // Every file below `root`, by relative path.
  FileMap files;
};

// Called after each unpacked entry with the fraction done; an error (the
// job's cancellation) stops the unpack with that error.
using UnpackProgress = std::function<Status(float fraction)>;

// The containment rule for an archive entry's path. Splits at "/" and "\",
// drops empty and "." parts, and refuses a path that starts at a root, climbs
// with "..", or starts with a drive ("C:") with "{path} leaves the archive"; a
// part that is not UTF-8 is "a file name that is not UTF-8". Nothing left
// (".", "./") gives no path: the caller skips the entry.
Result<std::optional<std::string>> archive_entry_path(std::string_view path);

// "{dest} is a symbolic link, which this platform's builds should not have".
Error symlink_refused(const std::filesystem::path& dest);

// Unpacks a gzip-compressed tar (anything else fails in the reader) into
// `staging`. Progress is the share of the archive file read.
Result<FileMap> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              const UnpackProgress& progress);
// Unpacks a zip into `staging`. Progress is entries done / entries in all;
// a CRC-32 mismatch fails with "Invalid checksum" once the file is written.
Result<FileMap> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& staging,
                           const UnpackProgress& progress);

// Removes one folder common to every file, when the smallest path proposes
// it and it is not an application bundle ("*.app/").
Unpacked strip_top_folder(const std::filesystem::path& staging, FileMap files);

// True when the archive (or its part file) is a zip by name: it ends with
// ".zip" or ".zip.part" (case-sensitive).
bool is_zip_name(const std::filesystem::path& archive);

// Removes `staging` (without following links) and creates it afresh, unpacks
// `archive` into it with the reader its name selects, and strips the top
// folder.
Result<Unpacked> unpack_build(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              const UnpackProgress& progress);
// The same with the job's "Unpacking" reports.
Result<Unpacked> unpack_build(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              JobContext& context);

// Downloads the plan's archive ("Downloading", "Checking the download"), then
// unpack_build of its part file into its staging folder ("Unpacking"). A
// download failure or cancel leaves the staging folder untouched.
Result<Unpacked> download_and_unpack(const DownloadPlan& plan, JobContext& context);

}  // namespace mv
