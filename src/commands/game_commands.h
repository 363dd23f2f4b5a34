// The game commands the page calls. Each takes its arguments already read
// from the call and answers once: null, a JSON value, or a refusal text.
#pragma once

#include <filesystem>
#include <string>

#include "commands/answer.h"
#include "core/app.h"

namespace mv {

Answer games_command(const App& app);
Answer primary_action_command(const App& app, const std::string& id);
Answer launch_command(const App& app, const std::string& id);
Answer cancel_command(const App& app, const std::string& id);
Answer verify_command(const App& app, const std::string& id);
Answer uninstall_command(const App& app, const std::string& id, bool everything);
Answer set_disc_image_command(const App& app, const std::string& id, const std::string& path);
Answer open_folder_command(const App& app, const std::string& id);
Answer open_mod_manager_command(const App& app, const std::string& id);
Answer check_updates_command(const App& app);

}  // namespace mv
