// A mod's manifest, the `mod.ron` in its folder, and the mod-id rule.
//
// A manifest is the struct `Manifest` of the engine's object notation (its
// name may be left out). `id`, `name` and `version` are required; other keys
// are skipped whatever their value; a known key given twice is refused.
// Manifests come from third parties: the id becomes a folder name, so it must
// pass `check_mod_id` before anything uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv {

// One mod a mod needs, by id. Written as a struct `(id: "...")`, optionally
// named `Dependency`; a bare string is not a dependency.
struct Dependency {
  std::string id;
  bool operator==(const Dependency&) const = default;
};

struct Manifest {
  std::string id;
  std::string name;
  std::string version;      // free text; the mods view compares semantic versions
  std::string api_version;  // empty when absent
  std::optional<std::string> description;
  std::vector<std::string> authors;
  std::vector<Dependency> dependencies;  // in the order given
  bool operator==(const Manifest&) const = default;
};

// A valid mod id: at least one character; the first an ASCII lower-case
// letter or digit, every further one a lower-case letter, digit, `_` or `-`.
bool check_mod_id(std::string_view id);

// `invalid mod id "…"`: the id quoted, with `"`, `\` and characters that are
// not printable written as backslash escapes (`'` stays as it is); a long id
// by its start alone (quoted_value).
Error invalid_mod_id(std::string_view id);

// Reads a manifest's text; errors are the notation reader's own
// ("missing field `id` at line 1 column 1"). The id is not checked here.
Result<Manifest> parse_manifest(std::string_view text);

// A manifest comes with a mod from anywhere and is read again at every
// listing: one larger than this is refused unread.
inline constexpr uint64_t kMaxManifestSize = 1 << 20;

// Reads `folder/mod.ron`:
// - "cannot read {mod.ron}" around the system's error (a missing file too),
//   around "it is larger than 1 MiB" (kMaxManifestSize), or around "stream
//   did not contain valid UTF-8";
// - "{mod.ron} is not a mod manifest" around the reader's error;
// - `invalid mod id "…"` when the id breaks the rule.
Result<Manifest> read_manifest(const std::filesystem::path& folder);
// The same for the folder `name` of the mods folder `mods`, open as
// `mods_fd`: the file is opened below the open folder, and the errors name
// it as `mods/name/mod.ron`.
Result<Manifest> read_manifest_at(int mods_fd, const std::filesystem::path& mods, const std::string& name);

}  // namespace mv
