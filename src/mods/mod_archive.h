// Unpacking a mod archive into a staging folder, from which the mod install
// then takes the mod. Five kinds, told apart by the end of the archive's name:
// .zip, .tar.gz/.tgz, .tar.zst, .tar.xz and .7z. They go through the one
// unpacking layer, so no link, hard link or device from an archive is ever
// created (links and special entries are skipped; a hard link to an earlier
// file gets a copy of it), sparse entries are refused and the free space is
// checked before each entry is written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "releases/unpack.h"
#include "support/error.h"

namespace mv {

// The kind a mod archive's name selects, by its ASCII-lower-cased ending;
// else "{lower-cased name} is not a .zip, .7z, .tar.gz, .tar.xz or .tar.zst".
Result<ArchiveKind> mod_archive_kind(std::string_view name);

// The entry rules of a mod archive of `kind` read from `archive`:
// - zip: an entry whose path has a root, a drive or a ".." part is skipped;
//   the central directory that cannot be read is "{archive} is not a readable .zip";
// - tar kinds: a ".." part skips the entry, a leading root or drive is dropped
//   ("/a/b" lands at "a/b"), times are kept; xz stream failures are
//   "{archive} is not a readable .tar.xz: {reader's text}";
// - 7z: a root, drive or ".." anywhere fails the whole archive, and every
//   failure of its reader is "{archive} is not a readable .7z: {text}".
// The archive file that cannot be opened is "cannot read {archive}" (zip and
// tar kinds).
UnpackRules mod_archive_rules(ArchiveKind kind, const std::filesystem::path& archive);

// Empties (or creates) `staging` (anything standing there is removed without
// following a link) and unpacks `archive` into it by the kind that `name`
// selects. Staging failures are "cannot delete {staging}" or "cannot create
// {staging}" over the system's text. Nothing is cleaned
// up after a failure: the caller removes the staging folder.
Status extract_mod_archive(const std::filesystem::path& archive, std::string_view name,
                           const std::filesystem::path& staging);
// The same with the free space taken from `probe`.
Status extract_mod_archive(const std::filesystem::path& archive, std::string_view name,
                           const std::filesystem::path& staging, const FreeSpaceProbe& probe);

}  // namespace mv
