#include "commands/mod_commands.h"

#include <fmt/format.h>

#include "core/events.h"
#include "formats/mod_manifest.h"
#include "formats/release_manifest.h"
#include "mods/mod_file_install.h"
#include "mods/mod_removal.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "mods/mods_view.h"
#include "mods/repository_install.h"
#include "support/text.h"

namespace mv {
namespace {

// Value trees go out with their keys sorted; a path that is not UTF-8 has
// been made text already, but the replace handler keeps any stray byte from
// turning the answer into an exception.
Answer tree_answer(const nlohmann::json& value) {
  return Answer::value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Answer uninstall_mod_command(const App& app, const std::string& id, const std::string& mod_id) {
  auto set_aside = with_game(*app, id, [&](Launcher& launcher, size_t index) -> Result<SetAside> {
    auto install_dir = unlocked_install_dir(launcher.games, index);
    if (!install_dir) return fail(install_dir.error());
    // Before the id becomes part of a path: ".." or "a/b" must never reach the disk.
    if (!check_mod_id(mod_id)) return fail(invalid_mod_id(mod_id));
    auto dir = mods_dir(*install_dir, app->folders());
    if (!dir) return fail(dir.error());
    // A missing folder fails before anything changes.
    if (auto there = check_mod_folder(*dir, mod_id); !there) return fail(there.error());
    // Off first: a mod whose folder went while it stayed on would break the
    // engine's start, a mod that stays installed but off breaks nothing.
    if (auto off = write_mods_list(*install_dir, app->folders(), mod_id, false); !off) return fail(off.error());
    // Only the rename happens under the lock; the files go on their own thread.
    auto moved = set_mod_aside(*dir, mod_id);
    if (!moved) return fail(moved.error());
    emit_mods_changed(*app, launcher.games[index].id);
    return moved;
  });
  if (!set_aside) return Answer::from(fail(set_aside.error()));
  delete_set_aside(std::move(*set_aside));
  return Answer::null();
}

Answer set_mod_enabled_command(const App& app, const std::string& id, const std::string& mod_id, bool enabled) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    auto install_dir = unlocked_install_dir(launcher.games, index);
    if (!install_dir) return fail(install_dir.error());
    if (!is_safe_name_part(mod_id)) return fail(invalid_mod_id(mod_id));
    if (auto written = write_mods_list(*install_dir, app->folders(), mod_id, enabled); !written) return written;
    emit_mods_changed(*app, launcher.games[index].id);
    return {};
  }));
}

Answer game_mods_command(const App& app, const std::string& id) {
  auto view = game_mods_view(*app, id);
  if (!view) return Answer::from(fail(view.error()));
  return tree_answer(*view);
}

Answer repository_mods_command(const App& app) { return tree_answer(repository_view(*app)); }

Answer install_mods_command(const App& app, const std::string& id, const std::vector<std::string>& mod_ids,
                            bool take) {
  return Answer::from(install_mods_job(app, id, mod_ids, take));
}

Answer install_mod_file_command(const App& app, const std::string& id, const std::string& path) {
  return Answer::from(install_mod_file_job(app, id, path));
}

Answer open_mods_folder_command(const App& app, const std::string& id) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    const Game& game = launcher.games[index];
    if (!game.installed) return {};
    auto dir = mods_dir(game.installed->dir, app->folders());
    if (!dir) return fail(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    return app->show_folder(*dir);
  }));
}

}  // namespace mv
