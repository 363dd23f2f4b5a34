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
  std::error_code ec;
  if (!fs::exists(fs::status(candidate, ec))) return std::nullopt;
  return candidate;
}

std::optional<fs::path> disc_in_install(const fs::path& install_dir) {
  auto found = find_iso_in_dir(install_dir);
  if (found.empty()) return std::nullopt;
  sort_paths(found);
  return found.front();
}

}  // namespace

void refresh_game(Launcher& launcher, size_t index, const DiscPlaces& places) {
  Game& game = launcher.games.at(index);
  game.installed.reset();
  game.disc_image.reset();
  auto dir = launcher.settings.installs.find(game.id);
  if (dir == launcher.settings.installs.end()) return;
  auto record = read_record(dir->second);
  if (!record) return;
  game.installed = Installed{dir->second, std::move(*record)};
  const fs::path& install_dir = game.installed->dir;

  if (auto configured = configured_disc(install_dir, places)) {
    game.disc_image = std::move(*configured);
    return;
  }
  if (auto local = disc_in_install(install_dir)) {
    game.disc_image = std::move(*local);
    return;
  }
  auto found = search_disc_roots(places);
  if (!found) return;
  // Written back so the engine finds it too; a failed write leaves the image
  // unknown, and the next refresh searches again.
  if (set_iso_path(install_dir, *found)) game.disc_image = std::move(*found);
}


}  // namespace mv
