/*
 * Starts a texture-pack import as a job: under the lock, unlocked_install_dir must yield the
 * game's folder, then a worker imports using its own copies of the folder and source path.
 */
#include "commands/hd_pack_command.h"

#include <filesystem>

#include "core/jobs.h"
#include "mods/hd_pack.h"
#include "mods/mods_folder.h"

namespace mv {

Answer import_hd_pack_command(const App& app, const std::string& id, const std::string& path) {
  return Answer::from(with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    auto unlocked = unlocked_install_dir(launcher.games, index);
    if (!unlocked) return fail(unlocked.error());
    std::filesystem::path install_dir = *unlocked;
    std::filesystem::path source = path;
    return start_job(launcher, app, index, {JobKind::ImportingTextures, "Importing the HD texture pack", false},
                     [install_dir, source](JobContext& context) -> Result<std::string> {
                       context.not_cancellable = true;
                       return import_hd_pack(install_dir, context.app->folders(), source, space_probe(context.app));
                     });
  }));
}

}  // namespace mv
