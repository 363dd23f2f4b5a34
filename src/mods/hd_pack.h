// The HD texture pack: a PCSX2 replacement-texture pack (image files named
// after texture hashes) that the player downloaded, imported as the mod
// `hd-textures` of the game's mods folder. The textures go to the mod's
// `textures` folder; the mod gets a generated `mod.ron` when it has none it
// can read, and is turned on (with `generated-materials` when installed).
//
// The new tree is filled in `.textures.new` and swapped in through
// `.textures.old`, so a failed import leaves the previous one in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "releases/unpack.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// True when the last component of `path` names a replacement texture: valid
// UTF-8, an extension `dds` or `png` in any case, and before the last `.` two
// or three `-`-separated parts of 1 to 16 hexadecimal digits each.
bool is_texture_file(std::string_view path);

// Where a texture of a pack archive lands inside `textures`: the components
// after the last one equal to `replacements` (in any case), or the whole path
// when there is none. `rel` is a checked relative path ("a/b").
std::string texture_place(std::string_view rel);

// The texture files below `folder`, links followed, by the rule of the
// folder import's copy: each real folder is counted once, however many links
// lead to it. A folder that cannot be listed is "cannot read {folder}", an
// entry that cannot be inspected (a dangling link among them) "cannot read
// {entry}".
Result<uint64_t> count_textures(const std::filesystem::path& folder);

// The generated manifest: seven lines naming the pack, its api version and
// "Imported from {source}" as the description.
std::string hd_pack_manifest_text(std::string_view api_version, std::string_view source);

// Writes the generated `mod.ron` into `pack`: the api version is the greatest
// semantic `api_version` among the readable manifests of `mods_folder`
// (copied as written), else "0.1.0".
Status write_hd_pack_manifest(const std::filesystem::path& pack, const std::filesystem::path& source,
                              const std::filesystem::path& mods_folder);

// Puts the filled `.textures.new` of `pack` in place of `textures`; a
// previous tree (or a link the player put there) goes through `.textures.old`
// and is removed. When the new tree cannot take its place, the previous one
// goes back to `textures`. Failures: "cannot replace {textures}" over the
// system's error, or "cannot delete {.textures.old}".
Status swap_in_textures(const std::filesystem::path& pack);

// The whole import into the install's mods folder from `source` (a .zip file
// or a folder), ending with both mods turned on. Returns the success message.
// A folder that holds the pack folder itself is refused: the copy would land
// inside its own source. A source that lies in `textures`, `.textures.new` or
// `.textures.old` is refused before anything is removed. A
// folder is copied with each real folder once (see count_textures), and one
// without textures is refused before anything is written; the message counts
// the folder's textures, or the zip's texture entries written. The zip's textures
// and the folder copy leave the reserve of the pack's file system free
// (`probe` gives its free space); a FIFO or a device as the source fails at once.
Result<std::string> import_hd_pack(const std::filesystem::path& install_dir, const Folders& folders,
                                   const std::filesystem::path& source, const FreeSpaceProbe& probe = {});

}  // namespace mv
