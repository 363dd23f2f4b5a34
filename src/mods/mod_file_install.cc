#include "mods/mod_file_install.h"

#include <fmt/format.h>

#include "mods/file_tree.h"
#include "mods/install_mod_dir.h"
#include "mods/mod_archive.h"
#include "mods/mods_folder.h"
#include "mods/repository_install.h"
#include "support/text.h"

namespace mv {

namespace fs = std::filesystem;

fs::path mod_file_staging(const fs::path& install_dir, std::string_view game_id) {
  return mods_work_folder(install_dir) / fmt::format("mod-file-{}", game_id);
}

Result<std::string> install_mod_file(JobContext& context, const ModFileInstall& request) {
  context.not_cancellable = true;
  fs::path archive(request.archive);
  // "a/b/.." and "/" have no last component to tell the kind by.
  fs::path last = archive.filename();
  std::string name = last == ".." || last == "." ? "" : lossy_utf8(last.string());
  // Unpacking empties the staging folder first: an archive kept there
  // would be gone before it is read.
  if (auto inside = refuse_source_in(archive, {request.staging}); !inside) return fail(inside.error());
  auto installed = [&]() -> Result<Manifest> {
    auto unpacked = extract_mod_archive(archive, name, request.staging, space_probe(context.app));
    if (!unpacked) return fail(unpacked.error());
    return install_mod_dir(request.install_dir, context.app->folders(), request.staging, std::nullopt, archive);
  }();
  // Gone already when the whole staging folder became the mod.
  (void)remove_path(request.staging);
  if (!installed) return fail(installed.error());
  return fmt::format("{} {} is installed", installed->name, installed->version);
}

Status install_mod_file_job(const App& app, std::string_view id, const std::string& archive) {
  return with_game(*app, id, [&](Launcher& launcher, size_t index) -> Status {
    auto install_dir = unlocked_install_dir(launcher.games, index);
    if (!install_dir) return fail(install_dir.error());
    ModFileInstall request{archive, mod_file_staging(*install_dir, launcher.games[index].id), *install_dir};
    JobStart start{JobKind::InstallingMods, "Installing", false};
    return start_job(launcher, app, index, std::move(start),
                     [request = std::move(request)](JobContext& context) { return install_mod_file(context, request); });
  });
}

}  // namespace mv
