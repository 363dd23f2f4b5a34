// The one archive unpacking layer: engine builds (gzip tar and zip) and the
// mod archives (zip, gzip/Zstandard/xz tar, 7z) are read with libarchive
// through one entry loop of our own (libarchive never writes to disk for us).
// Every entry path is checked before any file-system call; no link, hard link
// or device is ever created; files are created afresh with
// O_NOFOLLOW|O_EXCL and get 0755 when the archive gave them any execute bit,
// else 0644; writing stops at the entry's declared size; a warning while data
// is read is a failure; sparse entries are refused; and the free space of the
// staging folder's file system is compared with each entry's size before it
// is written, keeping the file system's reserve free. What differs between
// callers is an UnpackRules value.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "releases/download.h"
#include "support/disk_space.h"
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

// The ways an entry path tries to leave the folder it is unpacked into.
enum class Escape { Root, Drive, Parent };
// What a caller does with such a path: refuse the whole archive, skip the
// entry, or (roots and drives only) drop the escaping part and keep the rest,
// which then passes every check a path of its own would ("C:../x" climbs).
enum class EscapeAction { Refuse, Skip, Drop };

struct PathRules {
  EscapeAction root = EscapeAction::Refuse;    // "/x", "\x", "//server/x"
  EscapeAction drive = EscapeAction::Refuse;   // "C:/x", "C:x" as the first part
  EscapeAction parent = EscapeAction::Refuse;  // any ".." part; Drop counts as Skip
  // The error of a refusal, given the escape and the whole path; empty gives
  // "{path} leaves the archive".
  std::function<Error(Escape, std::string_view path)> refusal;
};

// The containment rule for an archive entry's path under `rules`. Splits at
// "/" and "\", drops empty and "." parts; a part that is not UTF-8 is "a file
// name that is not UTF-8". Nothing left, or a skipped escape, gives no path:
// the caller skips the entry.
Result<std::optional<std::string>> archive_entry_path(std::string_view path, const PathRules& rules);

// The containment rule for an archive entry's path. Splits at "/" and "\",
// drops empty and "." parts, and refuses a path that starts at a root, climbs
// with "..", or starts with a drive ("C:") with "{path} leaves the archive"; a
// part that is not UTF-8 is "a file name that is not UTF-8". Nothing left
// (".", "./") gives no path: the caller skips the entry.
Result<std::optional<std::string>> archive_entry_path(std::string_view path);

// "{dest} is a symbolic link, which this platform's builds should not have".
Error symlink_refused(const std::filesystem::path& dest);

// The archive formats the layer reads; each is its one format and filter, so
// nothing but the named kind is accepted.
enum class ArchiveKind { Zip, TarGz, TarZst, TarXz, SevenZip };

// What one caller wants of the entry loop.
struct UnpackRules {
  ArchiveKind kind = ArchiveKind::TarGz;
  PathRules paths;
  // Symbolic links: refused with symlink_refused (engine builds), or skipped.
  bool refuse_links = true;
  // A hard link to an earlier regular entry: skipped, or given a copy of the
  // file already written (ordinary tars store a file's data once). A hard
  // link to anything else is always skipped.
  bool copy_hard_links = false;
  // Each file's SHA-256 into the map's values (else the values are empty).
  bool hash = true;
  // Apply the entries' modification times.
  bool keep_times = false;
  // Context texts put around failures; empty adds none. `open_context`: the
  // archive file cannot be opened. `directory_context`: the reader cannot
  // open the archive or read its first header (a zip's central directory).
  // `reader_context`: any other error of the reader.
  std::string open_context;
  std::string directory_context;
  std::string reader_context;
  // Where the free space comes from (disk_space when empty). Every file
  // written leaves the file system's reserve free (space_reserve); an entry
  // that would not fails the unpack with "cannot unpack {archive}: not
  // enough free space: ...".
  FreeSpaceProbe free_space;
  // When set, only files are unpacked, each at the relative path this gives
  // for its checked path, or skipped when it gives none (folders come as the
  // files' parents). The result must itself be a checked relative path.
  std::function<std::optional<std::string>(std::string_view rel)> place;
  // When set, told the relative path of each file once it is written; an
  // entry that replaces an earlier file of the same path is told again.
  std::function<void(const std::string& rel)> written;
};

// The rules of engine builds: paths that leave the archive and links are
// refused, hard links and special entries skipped, files hashed.
UnpackRules build_rules(ArchiveKind kind);

// Unpacks `archive` into the existing folder `staging` under `rules`.
// Progress, when given, is the share of the archive read (entries done out of
// all for a zip); the reported error stops the unpack. Returns every file
// written, by relative path; a later entry of the same path replaces the
// earlier file (never writing through what stood there).
Result<FileMap> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                               const UnpackRules& rules, const UnpackProgress& progress = {});

// Unpacks a gzip-compressed tar (anything else fails in the reader) into
// `staging`. Progress is the share of the archive file read.
Result<FileMap> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              const UnpackProgress& progress, const FreeSpaceProbe& probe = {});
// Unpacks a zip into `staging`. Progress is entries done / entries in all;
// a CRC-32 mismatch fails with "Invalid checksum" once the file is written.
Result<FileMap> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& staging,
                           const UnpackProgress& progress, const FreeSpaceProbe& probe = {});

// Removes one folder common to every file, when the smallest path proposes
// it and it is not an application bundle ("*.app/").
Unpacked strip_top_folder(const std::filesystem::path& staging, FileMap files);

// True when the archive (or its part file) is a zip by name: it ends with
// ".zip" or ".zip.part" (case-sensitive).
bool is_zip_name(const std::filesystem::path& archive);

// Removes `staging` (without following links) and creates it afresh, unpacks
// `archive` into it with the reader its name selects, and strips the top
// folder. A build with any entry at or below the launcher's own folder
// (`.marrowvane`, in any ASCII case) after the strip is refused with "cannot
// unpack {archive}: the entry {entry} would replace the launcher's own files
// in .marrowvane", the entry named by its checked path in the archive (the
// top folder included): nothing of the install folder has changed by then.
Result<Unpacked> unpack_build(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              const UnpackProgress& progress, const FreeSpaceProbe& probe = {});
// The same with the job's "Unpacking" reports and the application's probe.
Result<Unpacked> unpack_build(const std::filesystem::path& archive, const std::filesystem::path& staging,
                              JobContext& context);

// Downloads the plan's archive ("Downloading", "Checking the download"), then
// unpack_build of its part file into its staging folder ("Unpacking"). A
// download failure or cancel leaves the staging folder untouched.
Result<Unpacked> download_and_unpack(const DownloadPlan& plan, JobContext& context);

}  // namespace mv
