/*
 * Unpacks a mod archive into a staging folder. extract_mod_archive first empties the staging
 * folder, then picks the archive kind from the name's ending, builds that kind's unpack rules and
 * passes them, with a free-space probe, to unpack_archive. The kinds differ in how an entry path
 * that escapes is handled and in which text wraps a failure. For 7z, the escape error comes from
 * unsafe_7z_path, under the same "not a readable .7z" text as its other failures.
 */
#include "mods/mod_archive.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "mods/file_tree.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

// Empties the staging folder: whatever stands at its path goes (a link as
// the link), then the folder is made afresh. Failures name the folder: a
// work folder that is a file says no more than "Not a directory" on its own.
Status prepare_staging(const fs::path& staging) {
  auto cannot = [&](Error cause, std::string_view what) {
    return fail(std::move(cause).wrap(fmt::format("{} {}", what, path_text(staging))));
  };
  struct stat st;
  // lstat sees a link at the path as itself, so removing it never touches the link's target;
  // ENOENT means there is nothing to remove.
  if (::lstat(staging.c_str(), &st) == 0) {
    if (auto removed = remove_path(staging); !removed) return cannot(std::move(removed.error()), "cannot delete");
  } else if (errno != ENOENT) {
    return cannot(Error::from_errno(errno), "cannot create");
  }
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return cannot(Error(ec.message()), "cannot create");
  return {};
}

Error unsafe_7z_path(Escape escape, std::string_view path, const std::string& not_readable) {
  // A ".." part gets its own wording; a root or drive gets the "escapes destination" wording. Both
  // sit under the archive's "not a readable .7z" text.
  std::string text = escape == Escape::Parent
                         ? fmt::format("unsafe entry path contains a parent-directory component: {}", lossy_utf8(path))
                         : fmt::format("unsafe entry path escapes destination: {}", lossy_utf8(path));
  return Error(std::move(text)).wrap(not_readable);
}

}  // namespace

Result<ArchiveKind> mod_archive_kind(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ArchiveKind>, 6> kEndings = {{
      {".zip", ArchiveKind::Zip},
      {".tar.gz", ArchiveKind::TarGz},
      {".tgz", ArchiveKind::TarGz},
      {".tar.zst", ArchiveKind::TarZst},
      {".tar.xz", ArchiveKind::TarXz},
      {".7z", ArchiveKind::SevenZip},
  }};
  // Matching is on the lower-cased name, so "Pack.TAR.GZ" becomes "pack.tar.gz", ends with
  // ".tar.gz" and selects TarGz.
  std::string lower = ascii_lower(name);
  for (const auto& [ending, kind] : kEndings) {
    if (lower.ends_with(ending)) return kind;
  }
  return fail("{} is not a .zip, .7z, .tar.gz, .tar.xz or .tar.zst", lossy_utf8(lower));
}

UnpackRules mod_archive_rules(ArchiveKind kind, const fs::path& archive) {
  UnpackRules rules;
  rules.kind = kind;
  rules.refuse_links = false;
  rules.copy_hard_links = true;
  rules.hash = false;
  std::string shown = path_text(archive);
  rules.open_context = fmt::format("cannot read {}", shown);
  switch (kind) {
    case ArchiveKind::Zip:
      rules.paths = PathRules{EscapeAction::Skip, EscapeAction::Skip, EscapeAction::Skip, {}};
      rules.directory_context = fmt::format("{} is not a readable .zip", shown);
      break;
    case ArchiveKind::TarGz:
    case ArchiveKind::TarZst:
    case ArchiveKind::TarXz:
      rules.paths = PathRules{EscapeAction::Drop, EscapeAction::Drop, EscapeAction::Skip, {}};
      rules.keep_times = true;
      if (kind == ArchiveKind::TarGz) rules.reader_context = fmt::format("{} is not a readable .tar.gz", shown);
      if (kind == ArchiveKind::TarXz) rules.reader_context = fmt::format("{} is not a readable .tar.xz", shown);
      break;
    case ArchiveKind::SevenZip: {
      std::string not_readable = fmt::format("{} is not a readable .7z", shown);
      rules.paths = PathRules{EscapeAction::Refuse, EscapeAction::Refuse, EscapeAction::Refuse,
                              [not_readable](Escape escape, std::string_view path) {
                                return unsafe_7z_path(escape, path, not_readable);
                              }};
      // The 7z kind replaces the "cannot read" wording, so every failure of a .7z names it as not
      // readable.
      rules.open_context = not_readable;
      rules.directory_context = not_readable;
      rules.reader_context = not_readable;
      break;
    }
  }
  return rules;
}

Status extract_mod_archive(const fs::path& archive, std::string_view name, const fs::path& staging,
                           const FreeSpaceProbe& probe) {
  // The staging folder is emptied before the name is checked, so even an unknown kind leaves it
  // empty.
  if (auto prepared = prepare_staging(staging); !prepared) return prepared;
  auto kind = mod_archive_kind(name);
  if (!kind) return fail(kind.error());
  UnpackRules rules = mod_archive_rules(*kind, archive);
  rules.free_space = probe;
  auto files = unpack_archive(archive, staging, rules);
  if (!files) return fail(files.error());
  return {};
}

Status extract_mod_archive(const fs::path& archive, std::string_view name, const fs::path& staging) {
  // Uses a default-constructed probe.
  return extract_mod_archive(archive, name, staging, FreeSpaceProbe());
}

}  // namespace mv
