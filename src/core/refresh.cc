#include "core/refresh.h"

#include <system_error>

#include "formats/engine_settings.h"
#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_text_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The disc image the engine's settings file names, when it exists. Any read
// failure of the settings file (not only a missing one) falls back to the
// sample, as the engine itself would then start from the sample.
std::optional<fs::path> configured_disc(const fs::path& install_dir, const DiscPlaces& places) {
  auto text = read_text_file(settings_ron_path(install_dir));
  if (!text) text = read_text_file(settings_example_path(install_dir));
  if (!text) return std::nullopt;
  auto value = read_iso_path(*text);
  if (!value) return std::nullopt;
  fs::path candidate = configured_disc_candidate(*value, install_dir, places.home);
  if (!exists_follow(candidate)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> disc_in_install(const fs::path& install_dir) {
  auto found = find_iso_in_dir(install_dir);
  if (found.empty()) return std::nullopt;
  sort_paths(found);
  return found.front();
}

}  // namespace

DiskFacts read_disk_facts(const std::optional<fs::path>& install_dir, const DiscPlaces& places) {
  DiskFacts facts;
  if (!install_dir) return facts;
  auto record = read_record(*install_dir);
  if (!record) return facts;
  facts.installed = Installed{*install_dir, std::move(*record)};

  if (auto configured = configured_disc(*install_dir, places)) {
    facts.disc_image = std::move(*configured);
    return facts;
  }
  if (auto local = disc_in_install(*install_dir)) {
    facts.disc_image = std::move(*local);
    return facts;
  }
  auto found = search_disc_roots(places);
  if (!found) return facts;
  // The search ran without any lock: the file may name a disc by now (the
  // player chose one meanwhile), and that one stands.
  auto lock = lock_engine_settings();
  if (auto configured = configured_disc(*install_dir, places)) {
    facts.disc_image = std::move(*configured);
    return facts;
  }
  // Written back so the engine finds it too; a failed write leaves the image
  // unknown, and the next refresh searches again.
  if (set_iso_path(*install_dir, *found)) facts.disc_image = std::move(*found);
  return facts;
}

namespace {

std::optional<fs::path> install_entry(const Launcher& launcher, size_t index) {
  auto dir = launcher.settings.installs.find(launcher.games.at(index).id);
  if (dir == launcher.settings.installs.end()) return std::nullopt;
  return dir->second;
}

void store_facts(Game& game, DiskFacts facts, uint64_t number) {
  if (number <= game.refresh_stored) return;  // a later refresh got there first
  game.installed = std::move(facts.installed);
  game.disc_image = std::move(facts.disc_image);
  game.refresh_stored = number;
}

}  // namespace

void refresh_game(Launcher& launcher, size_t index, const DiscPlaces& places) {
  Game& game = launcher.games.at(index);
  store_facts(game, read_disk_facts(install_entry(launcher, index), places), ++game.refreshes_started);
}

void refresh_game_unlocked(AppHandle& app, size_t index, const std::function<void(Launcher&)>& then) {
  const DiscPlaces places = disc_places(app.folders());
  std::optional<fs::path> dir;
  uint64_t number = 0;
  {
    auto launcher = lock_launcher(app);
    dir = install_entry(*launcher, index);
    number = ++launcher->games.at(index).refreshes_started;
  }
  while (true) {
    DiskFacts facts = read_disk_facts(dir, places);
    auto launcher = lock_launcher(app);
    Game& game = launcher->games.at(index);
    auto now = install_entry(*launcher, index);
    if (now != dir) {
      // Installed elsewhere (or no longer) while reading: what was read is
      // of the wrong folder.
      dir = std::move(now);
      number = ++game.refreshes_started;
      continue;
    }
    store_facts(game, std::move(facts), number);
    if (then) then(*launcher);
    return;
  }
}

}  // namespace mv
