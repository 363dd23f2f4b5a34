// The launcher's command line: one option, `--play <game id>`, and
// `--version` alone, which prints the version and exits (the self-update
// asks a downloaded launcher its version so).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mv {

// The pending play id: the argument after the first argument that is exactly
// "--play". `args` leaves out the program's own path. Arguments are compared
// as bytes, so one that is not valid UTF-8 never stops the program.
std::optional<std::string> pending_play_id(std::span<const std::string> args);

// Whether the arguments ask only for the version: `--version` as the one
// and only argument. Anywhere else it is ignored, like any other argument.
inline constexpr const char* kVersionSwitch = "--version";
bool wants_version(std::span<const std::string> args);

// The arguments a restarted launcher gets: the same ones, program path
// first, without `--play` and its game id, so a restart after an update does
// not start the game again.
std::vector<std::string> restart_arguments(std::span<const std::string> argv);

// Whether the automation switch is among the arguments. Only test builds
// honour it (see shell.h).
inline constexpr const char* kAutomationSwitch = "--automation";
bool wants_automation(std::span<const std::string> args);

}  // namespace mv
