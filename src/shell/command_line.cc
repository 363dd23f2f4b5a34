/*
 * Reads the launcher's arguments as plain byte strings: the --play id, a lone --version, the
 * automation switch and the argument list for a restart.
 */
#include "shell/command_line.h"

#include <algorithm>

namespace mv {

std::optional<std::string> pending_play_id(std::span<const std::string> args) {
  // The bound i + 1 < size means a trailing --play with nothing after it is never matched.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--play") return args[i + 1];
  }
  return std::nullopt;
}

bool wants_version(std::span<const std::string> args) { return args.size() == 1 && args[0] == kVersionSwitch; }

std::vector<std::string> restart_arguments(std::span<const std::string> argv) {
  std::vector<std::string> out;
  for (size_t i = 0; i < argv.size(); ++i) {
    // Index 0, the program path, is always kept. A final --play with no id after it drops only
    // itself.
    if (i > 0 && argv[i] == "--play") {
      ++i;  // and its id
      continue;
    }
    out.push_back(argv[i]);
  }
  return out;
}

bool wants_automation(std::span<const std::string> args) {
  return std::ranges::find(args, kAutomationSwitch) != args.end();
}

}  // namespace mv
