#include "mods/repository_install.h"

#include <fmt/format.h>

#include "core/events.h"
#include "formats/mod_manifest.h"
#include "formats/release_manifest.h"
#include "mods/install_mod_dir.h"
#include "mods/mod_archive.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "mods/registry.h"
#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

std::string debug_quote(std::string_view s) { return fmt::format("{:?}", s); }

// The repository's value is quoted by its start alone when long: a toast
// must not grow with what a repository sends.
Status check_name_part(std::string_view what, std::string_view value) {
  if (is_safe_name_part(value)) return {};
  return fail("the repository gives the {} {}, which cannot be part of a file name", what,
              quoted_value(value, debug_quote));
}

// How a mod comes into the mods folder: replacing one there already, new, or
// new from an earlier run that was cut off before it turned the mod on.
enum class Arrival { Replacing, New, NewFromCutOffRun };

// Whether the mod is new to the mods folder. A new mod is marked by a file
// beside its staging folder until it has been turned on, so that a run cut
// off in between still turns it on when it is run again.
Result<Arrival> mark_if_new(const fs::path& mods, const std::string& id, const fs::path& marker) {
  if (exists_no_follow(marker)) return Arrival::NewFromCutOffRun;
  if (exists_no_follow(mods / id)) return Arrival::Replacing;
  if (auto written = write_file_atomic(marker, ""); !written) return fail(written.error());
  return Arrival::New;
}

// One mod: download (cancellable), then unpack, install and turn on (not).
// `mods` is the mods folder, read from the settings file once per job, when
// the first mod is put in place.
Status install_one(JobContext& context, const RepositoryInstall& request, const RegistryMod& mod,
                   std::string_view suffix, std::optional<fs::path>& mods) {
  auto plan = mod_download_plan(mod, request.game_id, request.install_dir);
  if (!plan) return fail(plan.error());
  const Folders& folders = context.app->folders();
  fs::path marker = plan->staging;
  marker += ".new";
  auto steps = [&]() -> Status {
    context.not_cancellable = false;
    if (auto got = download_resumable(*plan, context, fmt::format("Downloading {}{}", mod.name, suffix)); !got) {
      return got;
    }
    // From here the mod is being put in place: a cancel now would leave it
    // half done, so it waits for the next download.
    context.not_cancellable = true;
    if (auto shown = report_progress(context, fmt::format("Installing {}{}", mod.name, suffix), std::nullopt); !shown) {
      return shown;
    }
    if (auto unpacked = extract_mod_archive(plan->part, mod.file, plan->staging, space_probe(context.app)); !unpacked) {
      return unpacked;
    }
    if (!mods) {
      auto dir = mods_dir(request.install_dir, folders);
      if (!dir) return fail(dir.error());
      mods = std::move(*dir);
    }
    auto arrival = mark_if_new(*mods, mod.id, marker);
    if (!arrival) return fail(arrival.error());
    auto installed = install_mod_into(*mods, request.install_dir, folders, plan->staging, mod.id);
    if (!installed) return fail(installed.error());
    // A new mod is on already, unless an earlier run was cut off between
    // putting it in place and turning it on: then it looks like an update.
    if (request.take || *arrival == Arrival::NewFromCutOffRun) {
      return write_mods_list(request.install_dir, folders, mod.id, true);
    }
    return {};
  };
  Status result = steps();
  std::error_code ignored;
  fs::remove(marker, ignored);
  clean_staging(*plan, result.has_value());
  return result;
}

}  // namespace

fs::path mods_work_folder(const fs::path& install_dir) {
  fs::path parent = install_dir.parent_path();
  return (parent.empty() ? install_dir : parent) / ".marrowvane";
}

Result<DownloadPlan> mod_download_plan(const RegistryMod& mod, std::string_view game_id, const fs::path& install_dir) {
  if (!check_mod_id(mod.id)) return fail(invalid_mod_id(mod.id));
  if (auto ok = check_name_part("version", mod.version); !ok) return fail(ok.error());
  if (auto ok = check_name_part("file name", mod.file); !ok) return fail(ok.error());
  if (auto ok = check_name_part("game id", game_id); !ok) return fail(ok.error());
  fs::path work = mods_work_folder(install_dir);
  DownloadPlan plan;
  plan.url = mod.url;
  plan.build = Build{mod.file, mod.size, mod.sha256.value_or("")};
  plan.part = work / "downloads" / part_file_name({"mod", game_id, mod.id, mod.version, mod.file});
  if (auto earlier = earlier_part_file_name({"mod", game_id, mod.id, mod.version, mod.file}); !earlier.empty()) {
    plan.earlier_part = work / "downloads" / earlier;
  }
  plan.staging = work / fmt::format("mod-{}-{}", game_id, mod.id);
  return plan;
}

Result<std::string> install_registry_mods(JobContext& context, const RepositoryInstall& request) {
  size_t n = request.mods.size();
  std::optional<fs::path> mods;
  for (size_t i = 0; i < n; i++) {
    const RegistryMod& mod = request.mods[i];
    std::string suffix = n > 1 ? fmt::format(" ({}/{})", i + 1, n) : "";
    if (auto done = install_one(context, request, mod, suffix, mods); !done) return fail(done.error().wrap(mod.name));
  }
  if (n == 1) return fmt::format("{} {} is installed", request.mods[0].name, request.mods[0].version);
  return fmt::format("{} mods are installed", n);
}

// The command's step under the Launcher lock, the game found.
static Status start_mods_install(const App& app, Launcher& launcher, size_t index,
                                 std::span<const std::string> mod_ids, bool take) {
  auto install_dir = unlocked_install_dir(launcher.games, index);
  if (!install_dir) return fail(install_dir.error());
  std::vector<const RegistryMod*> repo = game_registry_mods(launcher, index);
  std::vector<RegistryMod> resolved;
  for (const std::string& wanted : mod_ids) {
    const RegistryMod* found = nullptr;
    for (const RegistryMod* mod : repo) {
      if (mod->id == wanted) {
        found = mod;
        break;
      }
    }
    if (!found) return fail("{} is not in the mods repository", wanted);
    resolved.push_back(*found);
  }

  std::vector<RegistryMod> fetch;
  if (take) {
    const Folders& folders = app->folders();
    auto dir = mods_dir(*install_dir, folders);
    if (!dir) return fail(dir.error());
    std::vector<InstalledMod> installed = installed_mods(*dir);
    auto already_there = [&](const RegistryMod& mod) {
      for (const InstalledMod& have : installed) {
        if (have.name == mod.id) return have.manifest && have.manifest->version == mod.version;
      }
      return false;
    };
    std::vector<const RegistryMod*> turned_on;
    for (const RegistryMod& mod : resolved) {
      if (!already_there(mod)) {
        fetch.push_back(mod);
        continue;
      }
      if (auto on = write_mods_list(*install_dir, folders, mod.id, true); !on) {
        return fail(on.error().wrap(mod.name));
      }
      turned_on.push_back(&mod);
    }
    if (!turned_on.empty()) emit_mods_changed(*app, launcher.games[index].id);
    if (fetch.empty() && !turned_on.empty()) {
      show_toast(*app,
                 turned_on.size() == 1 ? fmt::format("{} is on", turned_on[0]->name)
                                       : fmt::format("{} mods are on", turned_on.size()),
                 false);
    }
  } else {
    fetch = std::move(resolved);
  }
  if (fetch.empty()) return {};

  RepositoryInstall request{launcher.games[index].id, *install_dir, std::move(fetch), take};
  JobStart start{JobKind::InstallingMods, "Downloading", true};
  return start_job(launcher, app, index, std::move(start),
                   [request = std::move(request)](JobContext& context) { return install_registry_mods(context, request); });
}

Status install_mods_job(const App& app, std::string_view id, std::span<const std::string> mod_ids, bool take) {
  return with_game(*app, id,
                   [&](Launcher& launcher, size_t index) { return start_mods_install(app, launcher, index, mod_ids, take); });
}

}  // namespace mv
