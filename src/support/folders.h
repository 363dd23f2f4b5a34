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
  std::filesystem::path profile;    // $HOME, or the account's home
  std::filesystem::path downloads;  // the XDG download folder
  std::filesystem::path documents;  // the XDG documents folder
  std::filesystem::path roaming_data;  // $XDG_DATA_HOME
  std::filesystem::path temp;       // $TMPDIR or /tmp
};

// Reads an environment variable; empty optional when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_env(const std::string& name);

// The home folder of the account the process runs as, from the password
// database; absent when it has none or names no absolute folder.
std::optional<std::filesystem::path> account_home();
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;

// Resolves the folders from the environment. The home folder is $HOME when it
// is absolute, else the account's home from the password database. The
// configuration and data folders are the absolute $XDG_CONFIG_HOME and
// $XDG_DATA_HOME, else .config and .local/share in the home folder; only when
// one of them has neither does this fail. Without a home folder the profile,
// download and documents folders are empty (unless user-dirs.dirs names
// absolute ones), which the disc search takes as "none". The download and
// documents folders follow $XDG_CONFIG_HOME/user-dirs.dirs when it names them.
Result<Folders> resolve_folders(const EnvLookup& env = process_env, const HomeLookup& home_lookup = account_home);

// The path of the running executable.
Result<std::filesystem::path> executable_path();

}  // namespace mv
