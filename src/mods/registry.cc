/*
 * Fetches the mods repository's index and recommendations over HTTP, stores them in the Launcher,
 * and serves one game's share of them. fetch_mods_registry downloads both documents with no lock
 * held. It then takes the Launcher lock once to store the registry state and recommendations
 * together and emit mods-changed. Anything thrown along the way becomes a failed registry through
 * report_broken_fetch. game_registry_mods and serialize_registry_mod read the stored state for the
 * views.
 */
#include "mods/registry.h"

#include <exception>
#include <string>
#include <utility>

#include "core/events.h"

namespace mv {
namespace {

nlohmann::json optional_value(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

RegistryState fetch_index(const HttpClient& client, const std::string& url) {
  auto text = fetch_mods_text(client, url);
  // A fetch error fails the registry with its chain. No body at all (the missing index) is a
  // ready, empty repository.
  if (!text) return RegistryFailed{text.error().text()};
  if (!*text) return RegistryReady{};
  auto mods = read_mods_index(**text);
  if (!mods) return RegistryFailed{std::move(mods.error()).wrap("the mods index is not readable").text()};
  return RegistryReady{std::move(*mods)};
}

std::vector<Recommended> fetch_recommended(const HttpClient& client, const std::string& url) {
  auto text = fetch_mods_text(client, url);
  if (!text || !*text) return {};
  auto doc = read_recommendations(**text);
  // Recommendations are optional: any fetch, read or schema failure gives an empty list and never
  // fails the registry.
  if (!doc || doc->schema != 1) return {};
  return std::move(doc->mods);
}

}  // namespace

RepositoryUrls builtin_repository_urls() {
  std::string host = LAUNCHER_FILES_URL;
  return RepositoryUrls{host + "/mods/index.json", host + "/mods/recommended.json"};
}

namespace {

// What escaped the fetch: the repository failed.
void report_broken_fetch(const App& app, const std::string& what) {
  try {
    auto launcher = lock_launcher(*app);
    // Replaces any earlier state, ready or failed, so the page shows what stopped the check.
    launcher->registry = RegistryFailed{"the mods repository check stopped: " + what};
    emit_mods_changed(*app, std::nullopt);
  } catch (...) {
    // Nothing more can be told; the thread ends, the program goes on.
  }
}

}  // namespace

void fetch_mods_registry(const App& app, const HttpClient& client, const RepositoryUrls& urls) {
  try {
    // Both fetches run before the lock, so a slow network never holds the Launcher. The state and
    // list are then stored under one lock, so readers see them together.
    RegistryState state = fetch_index(client, urls.index);
    std::vector<Recommended> recommended = fetch_recommended(client, urls.recommended);
    auto launcher = lock_launcher(*app);
    launcher->registry = std::move(state);
    launcher->recommended = std::move(recommended);
    emit_mods_changed(*app, std::nullopt);
  } catch (const std::exception& e) {
    report_broken_fetch(app, e.what());
  } catch (...) {
    report_broken_fetch(app, "unexpected error");
  }
}

void fetch_mods_registry(const App& app) { fetch_mods_registry(app, http_agent(), builtin_repository_urls()); }

std::vector<const RegistryMod*> game_registry_mods(const Launcher& launcher, size_t index) {
  // at() throws for an index out of range. The returned pointers point into the stored registry
  // and last only while it is not replaced.
  const Game& game = launcher.games.at(index);
  std::vector<const RegistryMod*> out;
  if (!game.engine) return out;
  const auto* ready = std::get_if<RegistryReady>(&launcher.registry);
  if (ready == nullptr) return out;
  for (const RegistryMod& mod : ready->mods) {
    if (mod.game == game.engine->mods_key) out.push_back(&mod);
  }
  return out;
}

void serialize_registry_mod(const RegistryMod& mod, nlohmann::json& object) {
  object["game"] = mod.game;
  object["id"] = mod.id;
  object["name"] = mod.name;
  object["description"] = mod.description;
  object["homepage"] = optional_value(mod.homepage);
  object["author"] = mod.author;
  object["version"] = mod.version;
  object["date"] = optional_value(mod.date);
  object["file"] = mod.file;
  object["size"] = mod.size;
  object["sha256"] = optional_value(mod.sha256);
  object["url"] = mod.url;
}

}  // namespace mv
