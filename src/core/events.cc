/*
 * Sends the launcher's page events, each under a fixed name with a JSON payload built here and
 * handed to AppHandle::emit.
 */
#include "core/events.h"

#include <nlohmann/json.hpp>

#include "core/game_view.h"

namespace mv {

void emit_game_changed(AppHandle& app, const Launcher& launcher, size_t index) {
  app.emit("game-changed", game_view_event(launcher, index));
}

void emit_mods_changed(AppHandle& app, const std::optional<std::string>& game_id) {
  // An absent id sends the literal JSON null.
  app.emit("mods-changed", game_id ? dump_json(nlohmann::json(*game_id)) : "null");
}

void show_toast(AppHandle& app, std::string_view message, bool error) {
  nlohmann::ordered_json payload;
  payload["message"] = std::string(message);
  payload["error"] = error;
  app.emit("toast", dump_json(payload));
}

}  // namespace mv
