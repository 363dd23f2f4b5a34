#include "shell/command_line.h"

#include <algorithm>

namespace mv {

std::optional<std::string> pending_play_id(std::span<const std::string> args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--play") return args[i + 1];
  }
  return std::nullopt;
}

bool wants_automation(std::span<const std::string> args) {
  return std::ranges::find(args, kAutomationSwitch) != args.end();
}

}  // namespace mv
