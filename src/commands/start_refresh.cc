/*
 * Resets the remote states to checking under the Launcher lock. It then hands the mods repository
 * fetch and each engine-backed game's release check to detached threads.
 */
#include "commands/start_refresh.h"

#include "core/events.h"
#include "mods/registry.h"
#include "releases/http.h"
#include "releases/release_check.h"
#include "support/threads.h"

namespace mv {

void start_refresh(const App& app) { start_refresh(app, builtin_repository_urls()); }

void start_refresh(const App& app, const RepositoryUrls& urls) {
  auto launcher = lock_launcher(*app);
  launcher->registry = RegistryChecking{};
  spawn_detached_or_abort([app, urls] { fetch_mods_registry(app, http_agent(), urls); });
  for (size_t index = 0; index < launcher->games.size(); index++) {
    Game& game = launcher->games[index];
    if (!game.engine) continue;
    game.remote = RemoteChecking{};
    emit_game_changed(*app, *launcher, index);
    // The URLs are copied out of the game because the threads run after the lock is released; each
    // thread gets the game's index rather than the game itself.
    std::string manifest_url = game.engine->manifest_url;
    std::string changelog_url = game.engine->changelog_url;
    spawn_detached_or_abort(
        [app, manifest_url, changelog_url, index] { check_release(app, manifest_url, changelog_url, index); });
  }
}

}  // namespace mv
