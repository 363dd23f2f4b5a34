#include "commands/start_refresh.h"

#include <cstdio>
#include <cstdlib>

#include "core/events.h"
#include "mods/registry.h"
#include "releases/http.h"
#include "releases/release_check.h"
#include "support/threads.h"

namespace mv {
namespace {

// A refresh that cannot start its threads would leave games checking for
// ever; like a broken lock, that ends the program.
void spawn_or_die(std::function<void()> body) {
  if (!spawn_detached(std::move(body))) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace

void start_refresh(const App& app) { start_refresh(app, builtin_repository_urls()); }

void start_refresh(const App& app, const RepositoryUrls& urls) {
  auto launcher = lock_launcher(*app);
  launcher->registry = RegistryChecking{};
  spawn_or_die([app, urls] { fetch_mods_registry(app, http_agent(), urls); });
  for (size_t index = 0; index < launcher->games.size(); index++) {
    Game& game = launcher->games[index];
    if (!game.engine) continue;
    game.remote = RemoteChecking{};
    emit_game_changed(*app, *launcher, index);
    std::string manifest_url = game.engine->manifest_url;
    std::string changelog_url = game.engine->changelog_url;
    spawn_or_die([app, manifest_url, changelog_url, index] { check_release(app, manifest_url, changelog_url, index); });
  }
}

}  // namespace mv
