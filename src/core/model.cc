#include "core/model.h"

namespace mv {

std::string_view remote_text(const RemoteState& state) {
  static constexpr std::string_view kTexts[] = {"none", "checking", "failed", "ready"};
  return kTexts[state.index()];
}

std::string_view registry_text(const RegistryState& state) {
  static constexpr std::string_view kTexts[] = {"checking", "failed", "ready"};
  return kTexts[state.index()];
}

Result<size_t> find_game(const std::vector<Game>& games, std::string_view id) {
  for (size_t i = 0; i < games.size(); i++) {
    if (games[i].id == id) return i;
  }
  return fail("no game called {}", id);
}

}  // namespace mv
