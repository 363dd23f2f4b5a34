// The mods repository: its index and recommendations, fetched in the
// background and kept in the Launcher, and the repository mods of one game.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/model.h"
#include "formats/mods_index.h"
#include "releases/http.h"

namespace mv {

// Where the repository's two documents live.
struct RepositoryUrls {
  std::string index;        // mods/index.json
  std::string recommended;  // mods/recommended.json
};

// The documents on the maker's file host.
RepositoryUrls builtin_repository_urls();

// The body of the repository thread: fetches both documents without a lock,
// then stores the registry state (ready, or failed with the error chain) and
// the recommended list, and emits mods-changed with a null payload. A missing
// index (404) is an empty repository; any failure of the recommendations, or
// a schema other than 1, is an empty list.
void fetch_mods_registry(const App& app);
void fetch_mods_registry(const App& app, const HttpClient& client, const RepositoryUrls& urls);

// The repository mods of game `index` (its engine's mods_key), in index
// order; empty while the registry is not ready or for a game without engine.
std::vector<const RegistryMod*> game_registry_mods(const Launcher& launcher, size_t index);

// Adds the twelve keys of `mod` to `object` (absent optionals as null).
void serialize_registry_mod(const RegistryMod& mod, nlohmann::json& object);

}  // namespace mv
