#include "mods/mods_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/game_view.h"
#include "formats/engine_settings.h"
#include "support/files.h"
#include "support/text.h"
#include "support/threads.h"

namespace mv {
namespace fs = std::filesystem;

Result<fs::path> mods_dir(const fs::path& install_dir, const Folders& folders) {
  auto settings = read_mod_settings(install_dir);
  if (!settings) return fail(settings.error());
  return mods_dir(install_dir, *settings, folders);
}

fs::path mods_dir(const fs::path& install_dir, const ModSettings& settings, const Folders& folders) {
  if (settings.mods_dir) {
    const std::string& dir = *settings.mods_dir;
    if (dir.size() >= 2 && dir.starts_with("~/") && !folders.profile.empty()) {
      return folders.profile / dir.substr(2);
    }
    return install_dir / dir;
  }
  const fs::path& base = folders.roaming_data.empty() ? folders.temp : folders.roaming_data;
  return base / kDefaultModsDir;
}

std::vector<InstalledMod> installed_mods(const fs::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return {};
  int fd = ::dirfd(listing.get());
  // Follows links: a link to a folder is a mod folder the player made.
  auto is_folder_in_dir = [fd](const std::string& name) {
    struct stat st;
    return ::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  };
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.' || !is_valid_utf8(name)) continue;
    // The entry's own type, where the folder gives it, spares a look at each
    // of thousands of folders; a link or an unknown type is looked at below.
    bool maybe_folder = entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    if (maybe_folder) names.emplace_back(name);
  }
  // The names are sorted before the manifests are read: sorting thousands of
  // read mods would move every manifest around.
  std::sort(names.begin(), names.end());
  // Thousands of small files: their reads and parses run on a few threads.
  std::vector<std::optional<Result<Manifest>>> manifests(names.size());
  parallel_for(names.size(), [&](size_t i) { manifests[i] = read_manifest_at(fd, dir, names[i]); });
  std::vector<InstalledMod> mods;
  mods.reserve(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    std::string& name = names[i];
    Result<Manifest>& manifest = *manifests[i];
    // A manifest that reads shows the entry is a folder (or a link to one);
    // any other entry is looked at before it counts as a broken mod.
    if (!manifest && !is_folder_in_dir(name)) continue;
    InstalledMod& mod = mods.emplace_back(InstalledMod{std::move(name), std::unexpected(std::string())});
    if (manifest) {
      mod.manifest = std::move(*manifest);
    } else {
      mod.manifest = std::unexpected(manifest.error().text());
    }
  }
  return mods;
}

std::vector<Manifest> readable_manifests(std::span<const InstalledMod> mods) {
  std::vector<Manifest> out;
  for (const InstalledMod& mod : mods) {
    if (mod.manifest) out.push_back(*mod.manifest);
  }
  return out;
}

const Manifest* find_manifest(std::span<const Manifest> manifests, std::string_view id) {
  for (const Manifest& m : manifests) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

Status refuse_replacing_non_mod(const fs::path& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
  if (exists_no_follow(target / "mod.ron")) return {};
  return fail("{} is not a mod (it holds no mod.ron) and is left as it is; move it out of the mods folder first",
              path_text(target));
}

std::optional<std::string> mods_lock_reason(const std::vector<Game>& games, size_t index) {
  if (!games.at(index).installed) return "Install the game to add mods to it";
  switch (game_status(games, index)) {
    case GameStatus::Running: return "Close the game to change its mods";
    case GameStatus::Busy: return "Wait until the launcher is done with the game";
    default: return std::nullopt;
  }
}

Result<std::filesystem::path> unlocked_install_dir(const std::vector<Game>& games, size_t index) {
  if (auto reason = mods_lock_reason(games, index)) return fail(Error(std::move(*reason)));
  return games[index].installed->dir;
}

}  // namespace mv
