#include "commands/mod_commands.h"

#include <fmt/format.h>

#include "core/events.h"
#include "formats/mod_manifest.h"
#include "formats/release_manifest.h"
#include "mods/file_tree.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "support/text.h"

namespace mv {
namespace {

Answer refusal(const Error& error) { return Answer::error(error.text()); }

}  // namespace

Answer uninstall_mod_command(const App& app, const std::string& id, const std::string& mod_id) {
  auto launcher = lock_launcher(*app);
  auto index = find_game(launcher->games, id);
  if (!index) return refusal(index.error());
  auto guard = mods_guard(launcher->games, *index);
  if (!guard) return refusal(guard.error());
  // Before the id becomes part of a path: ".." or "a/b" must never reach the disk.
  if (!check_mod_id(mod_id)) return refusal(invalid_mod_id(mod_id));
  auto dir = mods_dir(guard->install_dir, app->folders());
  if (!dir) return refusal(dir.error());
  std::filesystem::path folder = *dir / mod_id;
  if (auto removed = context(remove_path(folder), "cannot delete {}", path_text(folder)); !removed) {
    return refusal(removed.error());
  }
  if (auto off = write_mods_list(guard->install_dir, app->folders(), mod_id, false); !off) return refusal(off.error());
  emit_mods_changed(*app, launcher->games[*index].id);
  return Answer::null();
}

Answer set_mod_enabled_command(const App& app, const std::string& id, const std::string& mod_id, bool enabled) {
  auto launcher = lock_launcher(*app);
  auto index = find_game(launcher->games, id);
  if (!index) return refusal(index.error());
  auto guard = mods_guard(launcher->games, *index);
  if (!guard) return refusal(guard.error());
  if (!is_safe_name_part(mod_id)) return refusal(invalid_mod_id(mod_id));
  if (auto written = write_mods_list(guard->install_dir, app->folders(), mod_id, enabled); !written) {
    return refusal(written.error());
  }
  emit_mods_changed(*app, launcher->games[*index].id);
  return Answer::null();
}

}  // namespace mv
