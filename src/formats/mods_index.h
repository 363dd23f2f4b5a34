// The mods repository's documents: the index of every mod (`mods/index.json`)
// and the recommendations (`mods/recommended.json`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace mv
