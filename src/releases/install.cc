/*
 * Installs or updates a release build in a game's install folder and records it. install_build
 * downloads and unpacks through the plan, then hands off to install_unpacked. install_unpacked
 * places each unpacked file unless the player's copy is kept, removes files that the previous
 * record lists but the new build dropped, makes the engine programs executable and writes the
 * record last. register_install then stores the folder in the settings under the game's id, and
 * staging is cleaned whatever the outcome. install_job wraps all of this as a job body that owns
 * its request.
 */
#include "releases/install.h"

#include <exception>
#include <vector>

#include "core/settings.h"
#include "formats/release_manifest.h"
#include "releases/file_rules.h"
#include "support/platform.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

Status place_new_files(JobContext& context, const Unpacked& unpacked, const InstallRequest& request) {
  const Record* previous = request.previous ? &*request.previous : nullptr;
  // With no files the loop never runs, so there is no division by a zero total; with 4 files the
  // third one reports 3/4 = 0.75.
  float total = static_cast<float>(unpacked.files.size());
  size_t count = 0;
  for (const auto& [rel, hash] : unpacked.files) {
    count++;
    // The player's changed file, or the player's own folder (or a file or link
    // where the build wants a folder) under config/ or mods/, stays; the
    // unpacked copy is left in staging.
    bool keep = keep_user_file(request.install_folder, rel, previous, hash) ||
                player_owns_place(request.install_folder, rel);
    if (!keep) {
      if (auto placed = place_file(unpacked.root / rel, request.install_folder, rel); !placed) return placed;
    }
    if (auto reported = report_progress(context, "Installing", static_cast<float>(count) / total); !reported) {
      return reported;
    }
  }
  return {};
}

Status remove_dropped_files(const Unpacked& unpacked, const InstallRequest& request) {
  if (!request.previous) return {};
  for (const auto& [rel, hash] : request.previous->files) {
    if (unpacked.files.contains(rel)) continue;
    // No new hash is passed, since the new build has no entry for this file.
    if (keep_user_file(request.install_folder, rel, &*request.previous, std::nullopt)) continue;
    if (player_owns_place(request.install_folder, rel)) continue;
    if (auto removed = remove_entry_in(request.install_folder, rel); !removed) return removed;
    // Runs after each removal, so folders that the removal left empty can be pruned.
    prune_empty_parents(request.install_folder, request.install_folder / rel);
  }
  return {};
}

Status register_install(JobContext& context, const fs::path& install_folder) {
  auto launcher = lock_launcher(*context.app);
  // at() throws when context.index is past the games; the id is read while the launcher lock is
  // held.
  const std::string& id = launcher->games.at(context.index).id;
  return update_settings(*launcher, [&](Settings& settings) { settings.installs[id] = install_folder; });
}

}  // namespace

Status make_engine_programs_executable(JobContext& context, const fs::path& install_folder) {
  std::vector<std::string> names;
  {
    auto launcher = lock_launcher(*context.app);
    const Game& game = launcher->games.at(context.index);
    if (!game.engine) return {};
    for (const std::string* base : {&game.engine->exe, &game.engine->mod_manager}) {
      // A name failing is_safe_name_part is skipped silently rather than treated as an error.
      if (is_safe_name_part(*base)) names.push_back(exe_name(*base));
    }
  }
  for (const std::string& name : names) {
    if (auto made = make_executable_in(install_folder, name); !made) return made;
  }
  return {};
}

Status install_unpacked(JobContext& context, const Unpacked& unpacked, const InstallRequest& request) {
  // Set before the first change to the install folder.
  context.not_cancellable = true;
  std::error_code ec;
  fs::create_directories(request.install_folder, ec);
  if (ec) return fail(Error(ec.message()).wrap(fmt::format("cannot create {}", path_text(request.install_folder))));
  if (auto placed = place_new_files(context, unpacked, request); !placed) return placed;
  if (auto removed = remove_dropped_files(unpacked, request); !removed) return removed;
  if (auto made = make_engine_programs_executable(context, request.install_folder); !made) return made;
  // The record is written only after every step above succeeded, so a failure leaves any earlier
  // record untouched.
  Record record;
  record.version = request.version;
  record.package = request.package;
  record.platform = std::string(platform_key());
  record.archive = request.plan.build;
  record.files = unpacked.files;
  return write_record(request.install_folder, record);
}

Result<std::string> install_build(JobContext& context, const InstallRequest& request) {
  // This lambda runs at once, so every early return still reaches clean_staging, which is told
  // whether all steps succeeded.
  auto outcome = [&]() -> Status {
    auto unpacked = download_and_unpack(request.plan, context);
    if (!unpacked) return fail(unpacked.error());
    if (auto installed = install_unpacked(context, *unpacked, request); !installed) return installed;
    return register_install(context, request.install_folder);
  }();
  clean_staging(request.plan, outcome.has_value());
  if (!outcome) return fail(outcome.error());
  if (request.is_update) return fmt::format("{} is up to date: version {}", request.title, request.version);
  return fmt::format("{} is installed", request.title);
}

JobBody install_job(InstallRequest request) {
  // The closure holds the moved request, so the job keeps its own copy for as long as it runs.
  return [request = std::move(request)](JobContext& context) { return install_build(context, request); };
}

}  // namespace mv
