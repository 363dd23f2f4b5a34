#include "releases/uninstall.h"

#include <algorithm>
#include <exception>
#include <set>

#include "core/settings.h"
#include "releases/file_rules.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

// Paths sorted component by component, duplicates dropped.
using PathSet = std::set<fs::path>;

Result<PathSet> paths_to_delete(const UninstallRequest& request) {
  PathSet paths;
  if (!request.everything) {
    for (const auto& [rel, hash] : request.record.files) {
      // The record's keys were checked when it was read; check again, since
      // they drive deletes.
      if (!is_safe_relative_path(rel)) return fail("the record names a file outside the install folder: {}", rel);
      if (!is_user_path(rel)) paths.insert(request.install_folder / rel);
    }
    return paths;
  }
  auto entries = list_tree_entries(request.install_folder);
  if (!entries) return fail(entries.error());
  for (auto& path : *entries) {
    if (!is_disc_image_name(path)) paths.insert(std::move(path));
  }
  return paths;
}

}  // namespace

bool is_disc_image_name(const fs::path& path) {
  std::string ext = path.filename().extension().string();
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  // Each kept extension is ASCII; a name with any other character never
  // lower-cases to one of them (full Unicode case mapping included), so an
  // ASCII fold decides.
  for (char& c : ext) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    c = ascii_lower(c);
  }
  return ext == "iso" || ext == "bin" || ext == "cue" || ext == "img" || ext == "chd";
}

Result<std::string> uninstall_game(JobContext& context, const UninstallRequest& request) {
  context.not_cancellable = true;
  const fs::path& root = request.install_folder;
  auto paths = paths_to_delete(request);
  if (!paths) return fail(paths.error());
  float total = static_cast<float>(std::max<size_t>(paths->size(), 1));
  size_t count = 0;
  for (const auto& path : *paths) {
    count++;
    // The walk found each path without following links and record keys are
    // relative: reach each one again from the root without following links.
    std::string rel = path.lexically_relative(root).generic_string();
    Status removed = request.everything ? remove_entry(path) : remove_entry_in(root, rel);
    if (!removed) return fail(removed.error());
    prune_empty_parents(root, path);
    if (auto reported = report_progress(context, "Uninstalling", static_cast<float>(count) / total); !reported) {
      return fail(reported.error());
    }
  }
  fs::path record_file = record_path(root);
  if (auto removed = remove_entry(record_file); !removed) return fail(removed.error());
  prune_empty_parents(root, record_file);
  {
    auto launcher = lock_launcher(*context.app);
    auto forget = [&](Settings& settings) { settings.installs.erase(request.game_id); };
    if (auto saved = update_settings(*launcher, forget); !saved) return fail(saved.error());
  }
  return fmt::format("{} was uninstalled", request.title);
}

JobBody uninstall_job(UninstallRequest request) {
  return [request = std::move(request)](JobContext& context) { return uninstall_game(context, request); };
}

}  // namespace mv
