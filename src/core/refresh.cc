#include "core/refresh.h"

namespace mv {

void refresh_game(Launcher& launcher, size_t index) {
  Game& game = launcher.games.at(index);
  game.installed.reset();
  auto dir = launcher.settings.installs.find(game.id);
  if (dir != launcher.settings.installs.end()) {
    if (auto record = read_record(dir->second)) game.installed = Installed{dir->second, std::move(*record)};
  }
  // The disc image search and the engine settings file come with the launch code.
  if (!game.installed) game.disc_image.reset();
}

}  // namespace mv
