// Finding the player's disc image: the path the engine's settings file names,
// an image in the install folder, or one under a few well-known folders.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/folders.h"

namespace mv {

// Where the search looks. Each is absent when it cannot be resolved.
struct DiscPlaces {
  std::optional<std::filesystem::path> home;       // the base of a "~/" disc path
  std::optional<std::filesystem::path> profile;    // the user's profile folder
  std::optional<std::filesystem::path> downloads;  // the download folder
};

// The places of the known folders (the profile is also the home). A download
// folder that is the profile folder itself counts as none.
DiscPlaces disc_places(const Folders& folders);

// Path order: component by component from the left, components compared by
// their bytes; a path whose components run out first sorts first.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
void sort_paths(std::vector<std::filesystem::path>& paths);

// The extension (after the last dot; none when the only dot starts the name)
// equals "iso" in any ASCII case.
bool has_iso_extension(const std::filesystem::path& file);
// Whether a file name passes the disc-name filter: its stem, lower-cased and
// stripped of everything but ASCII letters and digits, contains "halvory" or
// "qxus40518" and not "sablemorrow". The extension is not tested here.
bool disc_name_matches(const std::filesystem::path& file);

// The regular files (links followed) with the extension iso directly in `dir`.
std::vector<std::filesystem::path> find_iso_in_dir(const std::filesystem::path& dir);
// The direct sub-folders of `dir` (links followed), as the system lists them.
std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& dir);
// The entries directly in `dir` that are regular .iso files passing the
// disc-name filter. A path that could not be written into the engine's
// settings file as it is (not valid UTF-8, or holding a control character)
// is skipped.
std::vector<std::filesystem::path> filter_disc_names(const std::filesystem::path& dir);
std::vector<std::filesystem::path> collect_disc_hits(std::span<const std::filesystem::path> dirs);

// The search roots, in order: Emulation/roms/ps2, retrodeck/roms/ps2 and
// Games in the profile, then the download folder. None without a profile.
std::vector<std::filesystem::path> disc_search_roots(const DiscPlaces& places);
// The first root with a hit, in it or one folder below; its first hit in path
// order.
std::optional<std::filesystem::path> search_disc_roots(const DiscPlaces& places);

// Where a configured disc path points: "~/rest" below the home when there is
// one, else the value joined to the install folder.
std::filesystem::path configured_disc_candidate(std::string_view value, const std::filesystem::path& install_dir,
                                                const std::optional<std::filesystem::path>& home);

}  // namespace mv
