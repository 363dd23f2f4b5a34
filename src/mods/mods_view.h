// What the page's mods panel and mods page show: one game's mods view, and
// the repository's whole offer beside every game's installed mods. Both are
// read only and built afresh on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/model.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// Where the page sends the player for a texture pack (a build setting).
std::string_view hd_pack_url();

// The version to offer as an update of an installed mod, given its manifest
// version (none when its manifest cannot be read) and the repository's. An
// unreadable manifest is always offered the repository version. When both
// are semantic versions, only a higher repository version is offered (build
// metadata breaking the last tie); otherwise any difference is.
std::optional<std::string> mod_update(const std::optional<std::string>& installed, std::string_view offered);

// PCSX2's texture folders of the game on this machine, each
// `<base>/textures/QXUS-40518/replacements` that is a folder (links
// followed), in the order of the bases: the Flatpak's configuration
// (`~/.var/app/net.pcsx2.PCSX2/config/PCSX2`), `~/Documents/PCSX2`, the XDG
// configuration folder's `PCSX2`, the documents folder's `PCSX2`, the roaming
// data folder's `PCSX2`. A folder reached again by another base (the same
// canonical path) is listed once; bases of unknown folders are left out.
std::vector<std::filesystem::path> pcsx2_texture_folders(const Folders& folders);

// The texture pack's state in the mods folder `mods`: keys `enabled`,
// `imported`, `installed`, `linkedTo`, `pcsx2`, `url`.
nlohmann::json hd_pack_view(const std::filesystem::path& mods, const std::vector<std::string>& enabled,
                            const Folders& folders);

// The mods view of the game `id` (keys `available`, `hdPack`, `installed`,
// `locked`, `modsDir`, `recommended`, `registry`, `registryError`), or the
// error "no game called {id}" or that of finding the mods folder. Copies what
// it needs of the Launcher under its lock, then reads the files without it.
Result<nlohmann::json> game_mods_view(AppHandle& app, std::string_view id);

// Every repository mod with its game, its installed version and why its mods
// may not change now (keys `mods`, `registry`, `registryError`). The mods
// folders are read without the Launcher lock. Never fails.
nlohmann::json repository_view(AppHandle& app);

}  // namespace mv
