// Turning mods on and off: the `mods` list of the engine's settings file.
//
// A mod is on when its id is in the list. Turning one on also turns on its
// installed dependencies and puts every enabled mod after the enabled mods it
// depends on, so the engine loads them in a working order. `hd-textures`,
// the imported texture pack, goes to the front when it is turned on, and
// `generated-materials` counts as depending on it.
//
// Ids are compared byte for byte and not checked against the id rule here:
// whatever a caller passes is written (as an escaped string). Dependency
// chains may be thousands long: every walk keeps its own stack.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mod_manifest.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

inline constexpr std::string_view kHdTexturesId = "hd-textures";
inline constexpr std::string_view kGeneratedMaterialsId = "generated-materials";

// Adds `id` to `list` (at the front for `hd-textures`, else at the end) unless
// it is there already, then, in manifest order, each of its dependencies that
// an installed manifest has, depth first. An id no installed mod has is
// still added, without dependencies.
void enable_with_dependencies(std::vector<std::string>& list, std::string_view id,
                              std::span<const Manifest> manifests);

// `list` with each distinct entry once, every entry after the entries of the
// list it depends on (by its installed manifest; `generated-materials` also
// on `hd-textures`); entries that do not depend on each other keep their
// order. A cycle ends where it meets the id whose visit began it, which then
// comes after the other members reached from it.
std::vector<std::string> order_after_dependencies(std::span<const std::string> list,
                                                  std::span<const Manifest> manifests);

// The list after turning `id` on (enabling, then ordering) or off (every
// entry equal to `id` dropped, the others left in their order).
std::vector<std::string> changed_mods_list(std::span<const std::string> list, std::string_view id, bool enabled,
                                           std::span<const Manifest> manifests);

// Turns the mod `id` on or off in the install's settings file, all under
// the settings file's one lock and from one read of it: the mods folder from
// its `mods_dir`, the folder's installed manifests (turning on only), then
// the list changed and stored (read back and replaced atomically; the file
// is rewritten even when the list is the same).
// The caller has made sure the game's mods may change (`unlocked_install_dir`,
// or its own job keeps the game busy).
Status write_mods_list(const std::filesystem::path& install_dir, const Folders& folders, std::string_view id,
                       bool enabled);

}  // namespace mv
