#include "mods/hd_pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formats/mod_manifest.h"
#include "formats/ron.h"
#include "mods/file_tree.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "support/files.h"
#include "support/semver.h"
#include "support/text.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTexturesFolder = "textures";
constexpr std::string_view kNewTextures = ".textures.new";
constexpr std::string_view kOldTextures = ".textures.old";
constexpr std::string_view kDefaultApiVersion = "0.1.0";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_hex_part(std::string_view part) {
  return !part.empty() && part.size() <= 16 &&
         std::all_of(part.begin(), part.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Error no_textures(const fs::path& where) {
  return Error(fmt::format("{} holds no PCSX2 replacement textures (<hash>.dds or <hash>.png)", path_text(where)));
}

// The pack's own sub-folder when the player picked the pack's top folder.
fs::path choose_source(const fs::path& source) {
  if (!is_folder(source)) return source;
  for (const char* sub : {"QXUS-40518/replacements", "replacements"}) {
    if (is_folder(source / sub)) return source / sub;
  }
  return source;
}

bool is_zip(const fs::path& file) {
  std::string ext = file.extension().string();
  return equals_ignoring_case(ext, ".zip");
}

// True when `inner` is `outer` or lies below it (both canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto [end, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

Status remove_if_there(const fs::path& p) {
  if (!exists_no_follow(p)) return {};
  if (auto removed = remove_path(p); !removed) {
    return fail(std::move(removed.error()).wrap(fmt::format("cannot delete {}", path_text(p))));
  }
  return {};
}

Status rename_or(const fs::path& from, const fs::path& to, std::string_view what, const fs::path& named) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  return fail(Error::from_errno(ec.value()).wrap(fmt::format("{} {}", what, path_text(named))));
}

// Clears what an earlier import left. Previous textures found only as
// `.textures.old` (the import stopped between the two renames of its swap)
// go back to `textures`: they are the last good import, not leftovers.
Status clear_leftovers(const fs::path& pack) {
  fs::path textures = pack / kTexturesFolder;
  fs::path old = pack / kOldTextures;
  if (auto cleared = remove_if_there(pack / kNewTextures); !cleared) return cleared;
  if (exists_no_follow(old) && !exists_no_follow(textures)) {
    if (auto back = rename_or(old, textures, "cannot restore", textures); !back) return back;
  }
  return remove_if_there(old);
}

Result<uint64_t> fill_from_zip(const fs::path& zip, const fs::path& fresh, const FreeSpaceProbe& probe) {
  std::error_code ec;
  if (!fs::create_directory(fresh, ec) && ec) {
    return fail(Error::from_errno(ec.value()).wrap(fmt::format("cannot create {}", path_text(fresh))));
  }
  UnpackRules rules;
  rules.kind = ArchiveKind::Zip;
  // Unsafe names are passed over, never followed: only textures are wanted.
  rules.paths = PathRules{EscapeAction::Skip, EscapeAction::Skip, EscapeAction::Skip, {}};
  rules.refuse_links = false;
  rules.hash = false;
  rules.open_context = fmt::format("cannot read {}", path_text(zip));
  rules.directory_context = fmt::format("{} is not a readable .zip", path_text(zip));
  rules.free_space = probe;
  rules.place = [](std::string_view rel) -> std::optional<std::string> {
    if (!is_texture_file(rel)) return std::nullopt;
    return texture_place(rel);
  };
  // Every texture entry counts, also one that lands where an earlier one did.
  uint64_t count = 0;
  rules.written = [&count](const std::string&) { count++; };
  auto files = unpack_archive(zip, fresh, rules);
  if (!files) return fail(files.error());
  if (count == 0) return fail(no_textures(zip));
  return count;
}

// What a copy of `folder` brings, by the copy's own rule (links followed,
// each real folder once): the bytes it writes, every file rounded up to whole
// blocks, and the textures among its files. What cannot be read adds
// nothing here; the copy itself reports it.
struct FolderSurvey {
  uint64_t bytes = 0;
  uint64_t textures = 0;
};

FolderSurvey survey_folder(const fs::path& folder) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<fs::path> pending{folder};
  FolderSurvey survey;
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    struct stat st;
    if (::stat(current.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      survey.bytes += (static_cast<uint64_t>(st.st_size) + 4095) / 4096 * 4096 + 4096;
      if (is_texture_file(current.filename().string())) survey.textures++;
      continue;
    }
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      pending.push_back(it->path());
    }
  }
  return survey;
}

// The whole folder is copied, texture or not. The survey, taken before
// anything was written, has refused a folder without textures already, so a
// folder picked by mistake is never copied first.
Result<uint64_t> fill_from_folder(const fs::path& folder, const FolderSurvey& survey, const fs::path& fresh,
                                  const FreeSpaceProbe& probe) {
  // The copy must leave the file system's reserve free, like every unpack.
  if (auto room = SpaceBudget(fresh.parent_path(), probe).require(survey.bytes); !room) {
    return fail(std::move(room.error()).wrap(fmt::format("cannot copy {}", path_text(folder))));
  }
  if (auto copied = copy_tree_once(folder, fresh, {}); !copied) return fail(copied.error());
  return survey.textures;
}

}  // namespace

Status swap_in_textures(const fs::path& pack) {
  fs::path textures = pack / kTexturesFolder;
  fs::path fresh = pack / kNewTextures;
  fs::path old = pack / kOldTextures;
  bool had = exists_no_follow(textures);
  if (had) {
    if (auto aside = rename_or(textures, old, "cannot replace", textures); !aside) return aside;
  }
  if (auto placed = rename_or(fresh, textures, "cannot replace", textures); !placed) {
    // The previous tree goes back rather than wait, hidden, for the next
    // import to delete it.
    if (had) (void)rename_or(old, textures, "cannot restore", textures);
    return placed;
  }
  if (had) return remove_if_there(old);
  return {};
}

bool is_texture_file(std::string_view path) {
  std::string_view name = last_component(path);
  if (!is_valid_utf8(name)) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  if (!equals_ignoring_case(ext, "dds") && !equals_ignoring_case(ext, "png")) return false;
  std::string_view stem = name.substr(0, dot);
  size_t parts = 0;
  while (true) {
    size_t dash = stem.find('-');
    if (!is_hex_part(stem.substr(0, dash))) return false;
    parts++;
    if (dash == std::string_view::npos) break;
    stem.remove_prefix(dash + 1);
  }
  return parts == 2 || parts == 3;
}

std::string texture_place(std::string_view rel) {
  size_t start = 0;
  size_t begin = 0;
  while (begin <= rel.size()) {
    size_t end = rel.find('/', begin);
    if (end == std::string_view::npos) end = rel.size();
    if (equals_ignoring_case(rel.substr(begin, end - begin), "replacements")) start = end + 1;
    begin = end + 1;
  }
  // A `replacements` that is the last component leaves a name: keep the whole path.
  if (start >= rel.size()) return std::string(rel);
  return std::string(rel.substr(start));
}

Result<uint64_t> count_textures(const fs::path& folder) {
  uint64_t count = 0;
  auto walked = copy_tree_once(folder, fs::path(), [&count](const std::string& name) {
    if (is_texture_file(name)) count++;
  });
  if (!walked) return fail(walked.error());
  return count;
}

std::string hd_pack_manifest_text(std::string_view api_version, std::string_view source) {
  return fmt::format(
      "(\n"
      "    id: \"{}\",\n"
      "    name: \"HD textures (PCSX2 replacement pack)\",\n"
      "    version: \"1.0.0\",\n"
      "    api_version: \"{}\",\n"
      "    description: Some({}),\n"
      ")\n",
      kHdTexturesId, api_version, ron::quote(fmt::format("Imported from {}", source)));
}

Status write_hd_pack_manifest(const fs::path& pack, const fs::path& source, const fs::path& mods_folder) {
  std::string api_version(kDefaultApiVersion);
  std::optional<SemVer> greatest;
  for (const Manifest& m : readable_manifests(installed_mods(mods_folder))) {
    auto v = parse_semver(m.api_version);
    if (!v || (greatest && *v <= *greatest)) continue;
    greatest = std::move(*v);
    api_version = m.api_version;
  }
  return write_file_atomic(pack / "mod.ron", hd_pack_manifest_text(api_version, path_text(source)));
}

Result<std::string> import_hd_pack(const fs::path& install_dir, const Folders& folders, const fs::path& source,
                                   const FreeSpaceProbe& probe) {
  auto mods = mods_dir(install_dir, folders);
  if (!mods) return fail(mods.error());
  fs::path chosen = choose_source(source);
  fs::path pack = *mods / kHdTexturesId;
  // The player's own files must not be among what the import clears.
  if (auto inside = refuse_source_in(chosen, {pack / kTexturesFolder, pack / kNewTextures, pack / kOldTextures});
      !inside) {
    return fail(inside.error());
  }

  // A FIFO or a device would hold the job at its first read.
  if (struct stat st; ::stat(chosen.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(Error("it is not a regular file").wrap(fmt::format("{} is not a .zip or a folder", path_text(chosen))));
  }
  bool from_zip = !is_folder(chosen) && exists_follow(chosen) && is_zip(chosen);
  std::optional<fs::path> canonical;
  FolderSurvey survey;
  if (!from_zip) {
    if (exists_follow(chosen) && !is_folder(chosen)) {
      return fail("{} is not a .zip or a folder", path_text(chosen));
    }
    std::error_code ec;
    fs::path real = fs::canonical(chosen, ec);
    if (ec) return fail(Error::from_errno(ec.value()).wrap(fmt::format("cannot open {}", path_text(chosen))));
    // The pack folder inside the source would make the copy feed on itself.
    if (lies_within(fs::weakly_canonical(pack, ec), real)) {
      return fail("{} holds the texture pack's own folder {}; choose the pack's folder itself",
                  path_text(real), path_text(pack));
    }
    survey = survey_folder(real);
    if (survey.textures == 0) return fail(no_textures(real));
    canonical = std::move(real);
  }

  std::error_code ec;
  fs::create_directories(pack, ec);
  if (ec) return fail(Error::from_errno(ec.value()).wrap(fmt::format("cannot create {}", path_text(pack))));
  fs::path fresh = pack / kNewTextures;
  if (auto cleared = clear_leftovers(pack); !cleared) return fail(cleared.error());

  auto count = from_zip ? fill_from_zip(chosen, fresh, probe) : fill_from_folder(*canonical, survey, fresh, probe);
  if (!count) {
    (void)remove_if_there(fresh);
    return fail(count.error());
  }
  if (auto swapped = swap_in_textures(pack); !swapped) return fail(swapped.error());

  if (!read_manifest(pack)) {
    if (auto written = write_hd_pack_manifest(pack, chosen, *mods); !written) return fail(written.error());
  }
  if (auto on = write_mods_list(install_dir, folders, kHdTexturesId, true); !on) return fail(on.error());
  if (is_folder(*mods / kGeneratedMaterialsId)) {
    if (auto on = write_mods_list(install_dir, folders, kGeneratedMaterialsId, true); !on) return fail(on.error());
  }
  return fmt::format("Imported {} HD textures. The game converts them on its next start, which takes a while once.",
                     *count);
}

}  // namespace mv
