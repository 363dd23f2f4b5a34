/*
 * Handles the game buttons. Each command that names a game runs its body under with_game with the
 * Launcher locked, reads the game's state, and then either acts at once or records a job and
 * starts its worker through start_job. A body that returns an empty Status changes nothing, which
 * is how a button that does not fit the state answers null. A failed Status becomes the refusal
 * text through Answer::from. start_install serves both install and update; they differ only in
 * package, job label and library preparation.
 */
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

// The library folder must exist and take files before a first install.
Status prepare_library(const fs::path& library) {
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail("Cannot create {}: {}", path_text(library), ec.message());
  // create_directories also succeeds on a folder that already exists, so this write test is what
  // turns away a folder the launcher cannot fill; its text points the player to Settings.
  if (!can_write_dir(library)) return fail("Cannot write to {}; choose another folder in Settings", path_text(library));
  return {};
}

// Install or update: records the job and starts the install worker.
Status start_install(const App& app, Launcher& launcher, size_t index, bool update) {
  Game& game = launcher.games.at(index);
  const auto* ready = std::get_if<RemoteReady>(&game.remote);
  if (!ready || !game.engine) return {};  // the status promised both
  // An update keeps the package kind recorded for the install; a first install, or an update with
  // nothing installed, takes the game package.
  PackageKind package = update && game.installed ? game.installed->record.package : PackageKind::Game;
  std::optional<Record> previous;
  if (game.installed) previous = game.installed->record;
  // When no build of that package exists for this platform, the call refuses before any path is
  // planned or any folder is made.
  const Build* build = platform_build(ready->release.builds, package);
  if (!build) return fail("That package is not built for this platform");

  fs::path folder = install_dir(launcher, index);
  const std::string& version = ready->release.version;
  auto plan = install_paths(*game.engine, game.id, version, *build, folder);
  if (!plan) return fail(plan.error());
  // Only a first install creates and write-tests the library folder; an update goes to the folder
  // install_dir gives for the game.
  if (!update) {
    if (auto ready_library = prepare_library(library_dir(launcher)); !ready_library) return ready_library;
  }

  JobStart start = update ? JobStart{JobKind::Updating, "Updating", true}
                          : JobStart{JobKind::Installing, "Installing", true};
  InstallRequest request{*plan, folder, version, previous, game.title, package, update};
  return start_job(launcher, app, index, std::move(start), install_job(std::move(request)));
}

}  // namespace

// Every command below that names a game runs under with_game: the Launcher
// locked, the game found ("no game called {id}" otherwise), the lock kept to
// the body's end.

Answer games_command(const App& app) {
  // The lock is held across the whole loop, so every entry reflects one state of the Launcher.
  auto launcher = lock_launcher(*app);
  nlohmann::json list = nlohmann::json::array();
  for (size_t index = 0; index < launcher->games.size(); index++) list.push_back(game_view_value(*launcher, index));
  return Answer::value(dump_json(list));
}

Answer primary_action_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    // Installed launches, NotInstalled installs and UpdateAvailable updates; any other status
    // answers null and changes nothing.
    switch (game_status(launcher.games, index)) {
      case GameStatus::Installed:
        return launch_game(app, launcher, index);
      case GameStatus::NotInstalled:
        return start_install(app, launcher, index, false);
      case GameStatus::UpdateAvailable:
        return start_install(app, launcher, index, true);
      default:
        return {};
    }
  }));
}

Answer launch_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    GameStatus status = game_status(launcher.games, index);
    // With an update available, the installed version still launches without updating; any other
    // status does nothing.
    if (status != GameStatus::Installed && status != GameStatus::UpdateAvailable) return {};
    return launch_game(app, launcher, index);
  }));
}

Answer cancel_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [](Launcher& launcher, size_t index) -> Status {
    auto& job = launcher.games[index].job;
    // Cancelling only raises the job's shared flag; with no job running it does nothing.
    if (job) job->cancel->store(true);
    return {};
  }));
}

Answer verify_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    Game& game = launcher.games[index];
    // A running job on the game makes this a no-op, so a check never overlaps another job on the
    // same game.
    if (!game.installed || !game.engine || game.job) return {};
    const Installed& installed = *game.installed;
    // The plan is built from the installed record's version and archive and from the installed
    // folder, not from the remote release, so the files are checked against what was installed.
    auto plan = install_paths(*game.engine, game.id, installed.record.version, installed.record.archive, installed.dir);
    if (!plan) return fail(plan.error());
    VerifyRequest request{*plan, installed.dir, installed.record};
    return start_job(launcher, app, index, {JobKind::Verifying, "Checking files", true}, verify_job(std::move(request)));
  }));
}

Answer uninstall_command(const App& app, const std::string& id, bool everything) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    Game& game = launcher.games[index];
    if (!game.installed || game.job) return {};
    UninstallRequest request{game.installed->dir, game.installed->record, id, game.title, everything};
    return start_job(launcher, app, index, {JobKind::Uninstalling, "Uninstalling", false},
                     uninstall_job(std::move(request)));
  }));
}

Answer set_disc_image_command(const App& app, const std::string& id, const std::string& path) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    const Game& game = launcher.games[index];
    if (!game.installed) return fail("Install the game first");
    // The game is refreshed from disk after the write, so the game-changed event carries the new
    // disc image.
    if (auto written = set_iso_path(game.installed->dir, fs::path(path)); !written) return written;
    refresh_game(launcher, index, disc_places(app->folders()));
    emit_game_changed(*app, launcher, index);
    return {};
  }));
}

Answer open_folder_command(const App& app, const std::string& id) {
  // with_game gives back only the path, so the lock is already released when the folder is shown.
  auto dir = with_game(*app, id, [](Launcher& launcher, size_t index) -> Result<fs::path> {
    return install_dir(launcher, index);
  });
  if (!dir) return Answer::from(fail(dir.error()));
  // The file manager is asked without the lock: it owes the launcher nothing.
  return Answer::from(app->show_folder(*dir));
}

Answer open_mod_manager_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [](Launcher& launcher, size_t index) -> Status {
    const Game& game = launcher.games[index];
    if (!game.installed || !game.engine) return {};
    auto command = exe_command(game.installed->dir, game.engine->mod_manager);
    // A command that cannot be built and a process that fails to start both end in the same
    // "Cannot start the mod manager" message.
    Status started = command ? start_unwatched(*command) : Status(fail(command.error()));
    if (!started) return fail("Cannot start the mod manager: {}", started.error().text());
    return {};
  }));
}

Answer check_updates_command(const App& app) {
  // Answers null at once; start_refresh sets each game to checking, and its threads report later.
  start_refresh(app);
  return Answer::null();
}

}  // namespace mv
