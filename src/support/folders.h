// The per-user folders the launcher reads and writes. Production code resolves
// them from the XDG variables; tests point every one at a temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/error.h"

namespace mv {

inline constexpr const char* kAppIdentifier = "dev.marrowvane.launcher";

struct Folders {
  std::filesystem::path config;     // $XDG_CONFIG_HOME/dev.marrowvane.launcher
  std::filesystem::path local_data; // $XDG_DATA_HOME/dev.marrowvane.launcher
  std::filesystem::path profile;    // $HOME
  std::filesystem::path downloads;  // the XDG download folder
  std::filesystem::path documents;  // the XDG documents folder
  std::filesystem::path roaming_data;  // $XDG_DATA_HOME
  std::filesystem::path temp;       // $TMPDIR or /tmp
};

// Reads an environment variable; empty optional when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_env(const std::string& name);

// Resolves the folders from the environment (HOME must be set and absolute,
// or the XDG variables must name absolute folders). The download and documents
// folders follow $XDG_CONFIG_HOME/user-dirs.dirs when it names them.
Result<Folders> resolve_folders(const EnvLookup& env = process_env);

// The path of the running executable.
Result<std::filesystem::path> executable_path();

}  // namespace mv
