/*
 * Builds the JSON that the mods panel and mods page show. It copies what it needs out of the
 * Launcher while holding its lock, then reads the files after the lock is released. game_mods_view
 * gets one game's install folder, repository mods, recommendations, registry text and lock reason
 * from game_mods_state. It reads the settings file once to get both the mods folder and the
 * enabled list, and turns each installed folder into an InstalledView. Repository and recommended
 * mods are then described against those views by id. repository_view gathers every game's
 * installed versions without the lock, then locks again to pair each repository mod with the first
 * game whose engine's mods_key matches.
 */
#include "mods/mods_view.h"

#include <system_error>
#include <unordered_map>

#include "formats/engine_settings.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "mods/registry.h"
#include "support/files.h"
#include "support/semver.h"
#include "support/text.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The folder, below each PCSX2 base, that pcsx2_texture_folders looks for.
constexpr std::string_view kTextureFolder = "textures/QXUS-40518/replacements";

// Absent text becomes JSON null rather than an empty string.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The first repository mod of each id: the one every rule of the view takes.
std::unordered_map<std::string_view, const RegistryMod*> first_by_id(const std::vector<const RegistryMod*>& repo) {
  std::unordered_map<std::string_view, const RegistryMod*> out;
  out.reserve(repo.size());
  // emplace leaves an existing key alone, so a later duplicate id never replaces the first. The
  // keys view ids inside the mods of `repo`, so those mods must outlive the map.
  for (const RegistryMod* mod : repo) out.emplace(mod->id, mod);
  return out;
}

// One installed folder as shown, plus what later steps match by id: `version` feeds a repository
// mod's installedVersion, and `enabled` feeds a recommended mod's flag.
struct InstalledView {
  std::string id;
  std::optional<std::string> version;  // none when the manifest cannot be read
  bool enabled = false;
  Json value;
};

InstalledView installed_view(const InstalledMod& mod, const std::vector<std::string>& enabled,
                             const std::unordered_map<std::string_view, const RegistryMod*>& repo) {
  InstalledView view;
  view.id = mod.name;
  // The list may hold an id more than once; any match turns the mod on.
  for (const std::string& e : enabled) {
    if (e == mod.name) view.enabled = true;
  }
  Json out = Json::object();
  out["id"] = mod.name;
  out["enabled"] = view.enabled;
  if (mod.manifest) {
    const Manifest& m = *mod.manifest;
    view.version = m.version;
    out["name"] = m.name;
    out["version"] = m.version;
    out["description"] = optional_text(m.description);
    out["authors"] = m.authors;
    out["error"] = nullptr;
  } else {
    out["name"] = mod.name;
    out["version"] = nullptr;
    out["description"] = nullptr;
    out["authors"] = Json::array();
    out["error"] = mod.manifest.error();
  }
  auto r = repo.find(mod.name);
  // With no repository mod of this id the update is null. Otherwise mod_update decides, and a
  // missing version (unreadable manifest) is always offered the repository's.
  out["update"] = r == repo.end() ? Json(nullptr) : optional_text(mod_update(view.version, r->second->version));
  view.value = std::move(out);
  return view;
}

Json available_view(const RegistryMod& mod, const std::unordered_map<std::string_view, const InstalledView*>& installed) {
  Json out = Json::object();
  serialize_registry_mod(mod, out);
  out["sizeText"] = size_text(mod.size);
  auto found = installed.find(mod.id);
  // Null both for a mod that is not installed and for one installed with an unreadable manifest.
  out["installedVersion"] = found == installed.end() ? Json(nullptr) : optional_text(found->second->version);
  return out;
}

}  // namespace

std::string_view hd_pack_url() { return LAUNCHER_HDPACK_URL; }

// Example: installed 1.2.0 and offered 1.10.0 both parse, and the offer is higher, so 1.10.0 is
// offered. When either fails to parse, any byte difference offers the repository version, even an
// older one.
std::optional<std::string> mod_update(const std::optional<std::string>& installed, std::string_view offered) {
  if (!installed) return std::string(offered);
  auto have = parse_semver(*installed);
  auto offer = parse_semver(offered);
  if (have && offer) {
    if (*offer > *have) return std::string(offered);
    return std::nullopt;
  }
  if (*installed != offered) return std::string(offered);
  return std::nullopt;
}

std::vector<fs::path> pcsx2_texture_folders(const Folders& folders) {
  std::vector<fs::path> bases;
  // Profile-based bases come first; they are left out when the profile folder is unknown (empty).
  if (!folders.profile.empty()) {
    bases.push_back(folders.profile / ".var/app/net.pcsx2.PCSX2/config/PCSX2");
    bases.push_back(folders.profile / "Documents/PCSX2");
  }
  // The configuration folder is the XDG one joined with the launcher's name.
  if (!folders.config.empty() && folders.config.has_parent_path()) {
    bases.push_back(folders.config.parent_path() / "PCSX2");
  }
  if (!folders.documents.empty()) bases.push_back(folders.documents / "PCSX2");
  if (!folders.roaming_data.empty()) bases.push_back(folders.roaming_data / "PCSX2");

  std::vector<fs::path> listed;
  // A candidate whose canonical form cannot be computed is kept as nullopt. Two nullopts compare
  // equal, so only the first such candidate is listed.
  std::vector<std::optional<fs::path>> seen;  // canonical forms of the listed ones
  for (const fs::path& base : bases) {
    fs::path candidate = base / kTextureFolder;
    if (!is_folder(candidate)) continue;
    std::error_code ec;
    fs::path real = fs::canonical(candidate, ec);
    std::optional<fs::path> canonical = ec ? std::nullopt : std::optional<fs::path>(real);
    bool duplicate = false;
    for (const auto& other : seen) {
      if (other == canonical) duplicate = true;
    }
    if (duplicate) continue;
    // The listed path is the candidate as built, not its canonical form. Example: if
    // `~/Documents/PCSX2` and the documents folder's `PCSX2` are the same folder, only the earlier
    // base's path appears.
    listed.push_back(candidate);
    seen.push_back(std::move(canonical));
  }
  return listed;
}

Json hd_pack_view(const fs::path& mods, const std::vector<std::string>& enabled, const Folders& folders) {
  fs::path pack = mods / kHdTexturesId;
  fs::path textures = pack / "textures";
  std::error_code ec;
  Json out = Json::object();
  // True for any folder at the pack's name, whether or not it holds a manifest.
  out["installed"] = is_folder(pack);
  bool on = false;
  for (const std::string& e : enabled) {
    if (e == kHdTexturesId) on = true;
  }
  out["enabled"] = on;
  out["imported"] = exists_follow(textures);  // a dangling link counts as missing
  Json linked = nullptr;
  // linkedTo is the link's own stored text, which may be relative. It is null when `textures` is
  // not a link or cannot be read.
  if (fs::is_symlink(fs::symlink_status(textures, ec))) {
    fs::path target = fs::read_symlink(textures, ec);
    if (!ec) linked = path_text(target);
  }
  out["linkedTo"] = linked;
  Json pcsx2 = Json::array();
  for (const fs::path& p : pcsx2_texture_folders(folders)) pcsx2.push_back(path_text(p));
  out["pcsx2"] = std::move(pcsx2);
  out["url"] = std::string(hd_pack_url());
  return out;
}

namespace {

// What a game's mods view needs of the shared state, copied under the lock so
// that the files are read after it is released.
struct GameModsState {
  // Empty when the game is not installed; the view then has null modsDir and hdPack and no
  // installed mods.
  std::optional<fs::path> install_dir;
  // Copies rather than pointers: the repository thread may replace the registry once the lock is
  // released.
  std::vector<RegistryMod> repo;
  std::vector<Recommended> recommended;  // the game's own, in order
  std::string registry;
  std::optional<std::string> registry_error;
  std::optional<std::string> locked;
};

Result<GameModsState> game_mods_state(AppHandle& app, std::string_view id) {
  return with_game(app, id, [](Launcher& launcher, size_t index) -> Result<GameModsState> {
    const Game& game = launcher.games[index];
    GameModsState state;
    if (game.installed) state.install_dir = game.installed->dir;
    for (const RegistryMod* mod : game_registry_mods(launcher, index)) state.repo.push_back(*mod);
    if (game.engine) {
      for (const Recommended& rec : launcher.recommended) {
        // Recommendations are matched to the game by its engine's mods_key, as repository mods
        // are.
        if (rec.game == game.engine->mods_key) state.recommended.push_back(rec);
      }
    }
    state.registry = std::string(registry_text(launcher.registry));
    if (const auto* failed = std::get_if<RegistryFailed>(&launcher.registry)) state.registry_error = failed->error;
    // Computed under the same lock as the copies, so the lock reason agrees with them.
    state.locked = mods_lock_reason(launcher.games, index);
    return state;
  });
}

}  // namespace

Result<Json> game_mods_view(AppHandle& app, std::string_view id) {
  auto state = game_mods_state(app, id);
  if (!state) return fail(state.error());
  // These pointers, and the string_view keys of repo_by_id, point into state->repo, which must not
  // be resized from here on.
  std::vector<const RegistryMod*> repo;
  repo.reserve(state->repo.size());
  for (const RegistryMod& mod : state->repo) repo.push_back(&mod);
  auto repo_by_id = first_by_id(repo);

  std::vector<InstalledView> installed;
  Json out = Json::object();
  out["modsDir"] = nullptr;
  out["hdPack"] = nullptr;
  if (state->install_dir) {
    const fs::path& install_dir = *state->install_dir;
    // One read of the settings file gives both the folder and the list.
    auto settings = read_mod_settings(install_dir);
    // A settings file that cannot be read fails the whole view.
    if (!settings) return fail(settings.error());
    fs::path mods = mods_dir(install_dir, *settings, app.folders());
    // Moved out only after mods_dir has read the settings; the other order would give mods_dir an
    // emptied list.
    std::vector<std::string> enabled = std::move(settings->mods);
    for (const InstalledMod& mod : installed_mods(mods)) installed.push_back(installed_view(mod, enabled, repo_by_id));
    out["hdPack"] = hd_pack_view(mods, enabled, app.folders());
    out["modsDir"] = path_text(mods);
  }
  // The map points into `installed`, which is complete and no longer grows, so its addresses stay
  // valid.
  std::unordered_map<std::string_view, const InstalledView*> installed_by_id;
  Json installed_list = Json::array();
  for (const InstalledView& view : installed) {
    installed_by_id.emplace(view.id, &view);
    installed_list.push_back(view.value);
  }
  out["installed"] = std::move(installed_list);

  Json available = Json::array();
  for (const RegistryMod* mod : repo) available.push_back(available_view(*mod, installed_by_id));
  out["available"] = std::move(available);

  Json recommended = Json::array();
  // Recommendations keep the game's order. One whose id the repository lacks is skipped, and one
  // not installed shows enabled false.
  for (const Recommended& rec : state->recommended) {
    auto mod = repo_by_id.find(rec.id);
    if (mod == repo_by_id.end()) continue;
    Json view = available_view(*mod->second, installed_by_id);
    view["reason"] = optional_text(rec.reason);
    auto inst = installed_by_id.find(rec.id);
    view["enabled"] = inst != installed_by_id.end() && inst->second->enabled;
    recommended.push_back(std::move(view));
  }
  out["recommended"] = std::move(recommended);
  out["registry"] = state->registry;
  out["registryError"] = optional_text(state->registry_error);
  out["locked"] = optional_text(state->locked);
  return out;
}

Json repository_view(AppHandle& app) {
  // Where each game is installed, under the lock; the mods folders are read
  // without it.
  std::vector<std::optional<fs::path>> installs;
  {
    auto launcher = lock_launcher(app);
    for (const Game& game : launcher->games) {
      installs.push_back(game.installed ? std::optional<fs::path>(game.installed->dir) : std::nullopt);
    }
  }
  // Each game's installed mods: folder name and manifest version.
  std::vector<std::unordered_map<std::string, std::optional<std::string>>> installed(installs.size());
  // A game whose mods folder cannot be found simply shows no installed versions, so this view
  // never fails.
  for (size_t i = 0; i < installs.size(); i++) {
    if (!installs[i]) continue;
    auto mods = mods_dir(*installs[i], app.folders());
    if (!mods) continue;
    for (const InstalledMod& mod : installed_mods(*mods)) {
      installed[i].emplace(mod.name, mod.manifest ? std::optional<std::string>(mod.manifest->version) : std::nullopt);
    }
  }
  auto launcher = lock_launcher(app);
  Json out = Json::object();
  out["registry"] = std::string(registry_text(launcher->registry));
  const auto* failed = std::get_if<RegistryFailed>(&launcher->registry);
  out["registryError"] = failed ? Json(failed->error) : Json(nullptr);
  Json list = Json::array();
  if (const auto* ready = std::get_if<RegistryReady>(&launcher->registry)) {
    for (const RegistryMod& mod : ready->mods) {
      Json view = Json::object();
      serialize_registry_mod(mod, view);
      view["sizeText"] = size_text(mod.size);
      std::optional<size_t> owner;
      // The first game whose engine's mods_key matches owns the mod; the loop stops once one is
      // found.
      for (size_t i = 0; i < launcher->games.size() && !owner; i++) {
        const Game& g = launcher->games[i];
        if (g.engine && g.engine->mods_key == mod.game) owner = i;
      }
      if (owner) {
        const Game& g = launcher->games[*owner];
        view["gameId"] = g.id;
        view["gameTitle"] = g.title;
        auto found = installed[*owner].find(mod.id);
        view["installedVersion"] = found == installed[*owner].end() ? Json(nullptr) : optional_text(found->second);
        view["locked"] = optional_text(mods_lock_reason(launcher->games, *owner));
      } else {
        view["gameId"] = nullptr;
        view["gameTitle"] = nullptr;
        view["installedVersion"] = nullptr;
        // A repository mod for no game of this launcher cannot be installed from here, so it
        // carries a fixed lock reason.
        view["locked"] = "This launcher does not have its game";
      }
      list.push_back(std::move(view));
    }
  }
  out["mods"] = std::move(list);
  return out;
}

}  // namespace mv
