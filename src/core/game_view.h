// A game's computed status and the view the page sees of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model.h"

namespace mv {

enum class GameStatus : uint8_t {
  NotInstalled,
  Installed,
  UpdateAvailable,
  Busy,
  Running,
  ComingSoon,
  Unavailable,
};
std::string_view status_text(GameStatus status);

GameStatus game_status(const std::vector<Game>& games, size_t index);
// The build the game would download now, or nullptr.
const Build* latest_build(const std::vector<Game>& games, size_t index);
// The effective library folder: the player's choice, else the default.
std::filesystem::path library_dir(const Launcher& launcher);
// The recorded install folder, or where an install would go now.
std::filesystem::path install_dir(const Launcher& launcher, size_t index);

// The view as the `game-changed` event sends it: compact JSON, keys in the
// view's order, `progress` as the shortest text of its 32-bit value.
std::string game_view_event(const Launcher& launcher, size_t index);
// The view as the `games` answer holds it: a value tree with sorted keys and
// `progress` widened to 64 bits.
nlohmann::json game_view_value(const Launcher& launcher, size_t index);

// Dumps JSON text, replacing invalid UTF-8 rather than throwing.
template <class J>
std::string dump_json(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace mv
