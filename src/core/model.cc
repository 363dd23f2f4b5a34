/*
 * Turns the model's state values into the fixed texts that the page and the toasts show, and finds
 * a game's index by its id.
 */
#include "core/model.h"

namespace mv {

std::string_view remote_text(const RemoteState& state) {
  static constexpr std::string_view kTexts[] = {"none", "checking", "failed", "ready"};
  // The table is read by the variant's alternative index, so its order must match RemoteState's: a
  // RemoteFailed value, at index 2, reads as "failed".
  return kTexts[state.index()];
}

std::string_view registry_text(const RegistryState& state) {
  static constexpr std::string_view kTexts[] = {"checking", "failed", "ready"};
  return kTexts[state.index()];
}

std::string_view busy_title(JobKind kind) {
  switch (kind) {
    case JobKind::Installing: return "Installing";
    case JobKind::Updating: return "Updating";
    case JobKind::Verifying: return "Verifying";
    case JobKind::Uninstalling: return "Uninstalling";
    case JobKind::Playing: return "Playing";
    case JobKind::InstallingMods: return "Installing mods";
    case JobKind::ImportingTextures: return "Importing textures";
  }
  // Reached only by a value outside the listed kinds, which gives an empty title.
  return "";
}

std::string_view failure_verb(JobKind kind) {
  switch (kind) {
    case JobKind::Installing: return "Installing failed";
    case JobKind::Updating: return "Updating failed";
    case JobKind::Verifying: return "Verifying failed";
    case JobKind::Uninstalling: return "Uninstalling failed";
    case JobKind::Playing: return "The game failed";
    case JobKind::InstallingMods: return "Installing a mod failed";
    case JobKind::ImportingTextures: return "Importing the HD texture pack failed";
  }
  return "";
}

Result<size_t> find_game(const std::vector<Game>& games, std::string_view id) {
  for (size_t i = 0; i < games.size(); i++) {
    // The first match is returned; an unknown id gives the error text rather than an index.
    if (games[i].id == id) return i;
  }
  return fail("no game called {}", id);
}

}  // namespace mv
