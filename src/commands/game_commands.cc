#include "commands/game_commands.h"

#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/start_refresh.h"
#include "core/events.h"
#include "core/game_view.h"
#include "core/jobs.h"
#include "core/launch.h"
#include "core/refresh.h"
#include "formats/engine_settings.h"
#include "formats/settings_file.h"
#include "releases/download.h"
#include "releases/install.h"
#include "releases/uninstall.h"
#include "releases/verify.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

Answer refusal(const Error& error) { return Answer::error(error.text()); }

// A job command answers null once its worker runs, else the reason it could not start.
Answer job_answer(const Status& started) { return started ? Answer::null() : refusal(started.error()); }

// Starts the game of an installed game; a refusal carries the whole chain.
Answer start_game(const App& app, Launcher& launcher, size_t index) {
  if (auto started = launch_game(app, launcher, index); !started) return refusal(started.error());
  return Answer::null();
}

// The library folder must exist and take files before a first install.
Status prepare_library(const fs::path& library) {
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail("Cannot create {}: {}", path_text(library), ec.message());
  if (!can_write_dir(library)) return fail("Cannot write to {}; choose another folder in Settings", path_text(library));
  return {};
}

// Install or update: records the job and starts the install worker.
Answer start_install(const App& app, Launcher& launcher, size_t index, bool update) {
  Game& game = launcher.games.at(index);
  const auto* ready = std::get_if<RemoteReady>(&game.remote);
  if (!ready || !game.engine) return Answer::null();  // the status promised both
  PackageKind package = update && game.installed ? game.installed->record.package : PackageKind::Game;
  std::optional<Record> previous;
  if (game.installed) previous = game.installed->record;
  const Build* build = platform_build(ready->release.builds, package);
  if (!build) return Answer::error("That package is not built for this platform");

  fs::path folder = install_dir(launcher, index);
  const std::string& version = ready->release.version;
  auto plan = install_paths(*game.engine, game.id, version, *build, folder);
  if (!plan) return refusal(plan.error());
  if (!update) {
    if (auto ready_library = prepare_library(library_dir(launcher)); !ready_library) return refusal(ready_library.error());
  }

  JobStart start = update ? JobStart{JobKind::Updating, "Updating", true}
                          : JobStart{JobKind::Installing, "Installing", true};
  InstallRequest request{*plan, folder, version, previous, game.title, package, update};
  return job_answer(start_job(launcher, app, index, std::move(start), install_job(std::move(request))));
}

}  // namespace

// Every command below that names a game locks the Launcher, finds the game
// ("no game called {id}" otherwise) and keeps the lock to its end.

Answer games_command(const App& app) {
  auto launcher = lock_launcher(*app);
  nlohmann::json list = nlohmann::json::array();
  for (size_t index = 0; index < launcher->games.size(); index++) list.push_back(game_view_value(*launcher, index));
  return Answer::value(dump_json(list));
}

Answer primary_action_command(const App& app, const std::string& id) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  switch (game_status(launcher->games, index)) {
    case GameStatus::Installed:
      return start_game(app, *launcher, index);
    case GameStatus::NotInstalled:
      return start_install(app, *launcher, index, false);
    case GameStatus::UpdateAvailable:
      return start_install(app, *launcher, index, true);
    default:
      return Answer::null();
  }
}

Answer launch_command(const App& app, const std::string& id) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  GameStatus status = game_status(launcher->games, index);
  if (status != GameStatus::Installed && status != GameStatus::UpdateAvailable) return Answer::null();
  return start_game(app, *launcher, index);
}

Answer cancel_command(const App& app, const std::string& id) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  auto& job = launcher->games[index].job;
  if (job) job->cancel->store(true);
  return Answer::null();
}

Answer verify_command(const App& app, const std::string& id) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  Game& game = launcher->games[index];
  if (!game.installed || !game.engine || game.job) return Answer::null();
  const Installed& installed = *game.installed;
  auto plan = install_paths(*game.engine, game.id, installed.record.version, installed.record.archive, installed.dir);
  if (!plan) return refusal(plan.error());
  VerifyRequest request{*plan, installed.dir, installed.record};
  return job_answer(start_job(*launcher, app, index, {JobKind::Verifying, "Checking files", true},
                              verify_job(std::move(request))));
}

Answer uninstall_command(const App& app, const std::string& id, bool everything) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  Game& game = launcher->games[index];
  if (!game.installed || game.job) return Answer::null();
  UninstallRequest request{game.installed->dir, game.installed->record, id, game.title, everything};
  return job_answer(start_job(*launcher, app, index, {JobKind::Uninstalling, "Uninstalling", false},
                              uninstall_job(std::move(request))));
}

Answer set_disc_image_command(const App& app, const std::string& id, const std::string& path) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  const Game& game = launcher->games[index];
  if (!game.installed) return Answer::error("Install the game first");
  if (auto written = set_iso_path(game.installed->dir, fs::path(path)); !written) return refusal(written.error());
  refresh_game(*launcher, index, disc_places(app->folders()));
  emit_game_changed(*app, *launcher, index);
  return Answer::null();
}

Answer open_folder_command(const App& app, const std::string& id) {
  fs::path dir;
  {
    auto launcher = lock_launcher(*app);
    auto found = find_game(launcher->games, id);
    if (!found) return refusal(found.error());
    size_t index = *found;
    dir = install_dir(*launcher, index);
  }
  // The file manager is asked without the lock: it owes the launcher nothing.
  if (auto shown = app->show_folder(dir); !shown) return refusal(shown.error());
  return Answer::null();
}

Answer open_mod_manager_command(const App& app, const std::string& id) {
  auto launcher = lock_launcher(*app);
  auto found = find_game(launcher->games, id);
  if (!found) return refusal(found.error());
  size_t index = *found;
  const Game& game = launcher->games[index];
  if (!game.installed || !game.engine) return Answer::null();
  auto command = exe_command(game.installed->dir, game.engine->mod_manager);
  Status started = command ? start_unwatched(*command) : Status(fail(command.error()));
  if (!started) return Answer::error("Cannot start the mod manager: " + started.error().text());
  return Answer::null();
}

Answer check_updates_command(const App& app) {
  start_refresh(app);
  return Answer::null();
}

}  // namespace mv
