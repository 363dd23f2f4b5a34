/*
 * Holds the settings-panel commands. Each takes the Launcher lock, changes the settings through
 * update_settings and answers with the fresh settings view. components and same_components compare
 * paths part by part, so the default library folder is recognised however it is spelled.
 */
#include "commands/settings_commands.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/game_view.h"
#include "core/settings.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// The parts of a path as a file system sees them: the root (if any), then
// each non-empty name, with "." dropped except at the very start.
std::vector<std::string> components(const fs::path& p) {
  // Only '/' is taken as a separator, and the root part is "/" alone.
  const std::string& s = p.native();
  std::vector<std::string> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back("/");
    while (i < s.size() && s[i] == '/') i++;
  }
  while (i < s.size()) {
    size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(i, end - i);
    // For example, "./a//b/." gives ".", "a", "b", and "/games/" gives "/", "games", the same as
    // "/games". A leading "." stays because out is still empty at that point.
    if (part != "." || out.empty()) out.push_back(std::move(part));
    i = end;
    while (i < s.size() && s[i] == '/') i++;
  }
  return out;
}

Answer settings_answer(const Launcher& launcher) { return Answer::value(settings_view(launcher)); }

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

Answer settings_command(const App& app) {
  auto launcher = lock_launcher(*app);
  return settings_answer(*launcher);
}

Answer set_library_dir_command(const App& app, const std::optional<std::string>& path) {
  auto launcher = lock_launcher(*app);
  std::optional<fs::path> chosen;
  // A null path, or one naming the default folder, leaves chosen empty, so the setting stores no
  // folder and follows the default.
  if (path && !same_components(*path, launcher->default_library_dir)) chosen = fs::path(*path);
  // Every check comes before update_settings, so a folder that cannot be created or written leaves
  // the settings as they were.
  if (chosen) {
    if (!chosen->is_absolute()) return Answer::error("Choose a full path");
    std::error_code ec;
    fs::create_directories(*chosen, ec);
    if (ec) return Answer::error(fmt::format("Cannot create {}: {}", *path, ec.message()));
    if (!can_write_dir(*chosen)) return Answer::error(fmt::format("Cannot write to {}", *path));
  }
  auto choose = [&](Settings& settings) { settings.library_dir = chosen; };
  if (auto saved = update_settings(*launcher, choose); !saved) return Answer::error(saved.error().text());
  for (size_t index = 0; index < launcher->games.size(); index++) emit_game_changed(*app, *launcher, index);
  return settings_answer(*launcher);
}

Answer set_on_launch_command(const App& app, OnLaunch on_launch) {
  auto launcher = lock_launcher(*app);
  auto choose = [&](Settings& settings) { settings.on_launch = on_launch; };
  if (auto saved = update_settings(*launcher, choose); !saved) return Answer::error(saved.error().text());
  return settings_answer(*launcher);
}

Answer open_library_command(const App& app) {
  // The lock is held only to read the folder; creating it and opening the file manager run
  // unlocked.
  fs::path dir = [&] {
    auto launcher = lock_launcher(*app);
    return library_dir(*launcher);
  }();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Answer::error(ec.message());
  return Answer::from(app->show_folder(dir));
}

Answer startup_command(const App& app) {
  auto launcher = lock_launcher(*app);
  nlohmann::json info;
  info["game"] = launcher->play ? nlohmann::json(*launcher->play) : nlohmann::json(nullptr);
  info["gamingMode"] = false;
  return Answer::value(dump_json(info));
}

Answer steam_status_command() { return Answer::null(); }

Answer add_to_steam_command() { return Answer::error("Adding to Steam is not available in this build"); }

}  // namespace mv
