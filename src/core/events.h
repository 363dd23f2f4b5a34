// The events the back end sends to the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace mv {

// Sends the game's view as "game-changed". The caller holds the Launcher lock.
void emit_game_changed(AppHandle& app, const Launcher& launcher, size_t index);
// Sends "mods-changed" with the game id as a JSON string, or null for every game.
void emit_mods_changed(AppHandle& app, const std::optional<std::string>& game_id);
// Sends "toast" with {"message", "error"}. With or without the lock.
void show_toast(AppHandle& app, std::string_view message, bool error);

}  // namespace mv
