// The mods repository's documents: the index of every mod (`mods/index.json`)
// and the recommendations (`mods/recommended.json`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv {

struct RegistryMod {
  std::string game;  // the repository key of the game (Engine::mods_key)
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> homepage;
  std::string author;
  std::string version;
  std::optional<std::string> date;
  std::string file;
  uint64_t size = 0;
  std::optional<std::string> sha256;
  std::string url;
  bool operator==(const RegistryMod&) const = default;
};

struct Recommended {
  std::string game;
  std::string id;
  std::optional<std::string> reason;
  bool operator==(const Recommended&) const = default;
};

struct Recommendations {
  uint32_t schema = 0;
  std::vector<Recommended> mods;
};

// Reads `mods/index.json`: its `mods`, in document order. Every error reads
// "<message> at line L column C"; one bad record fails the whole index. The
// values are not checked beyond their types: `id`, `version` and `file`,
// which name the mod's folder and part file, are checked when the mod is
// installed, so one that could not be part of a file name fails that mod
// alone.
Result<std::vector<RegistryMod>> read_mods_index(std::string_view text);

// Reads `mods/recommended.json`, any schema (the caller decides what it
// understands).
Result<Recommendations> read_recommendations(std::string_view text);

}  // namespace mv
