#include "support/folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace mv {
namespace fs = std::filesystem;

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// An XDG base folder: the variable when it is an absolute path, else the fallback.
fs::path xdg_dir(const EnvLookup& env, const char* var, const fs::path& fallback) {
  auto v = env(var);
  if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  return fallback;
}

// One entry of user-dirs.dirs, such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<fs::path> user_dir(const fs::path& config_home, const fs::path& home, const std::string& key) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<Folders> resolve_folders(const EnvLookup& env) {
  auto home_var = env("HOME");
  if (!home_var || home_var->empty() || (*home_var)[0] != '/') return fail("the home folder is not set");
  fs::path home(*home_var);
  fs::path config_home = xdg_dir(env, "XDG_CONFIG_HOME", home / ".config");
  fs::path data_home = xdg_dir(env, "XDG_DATA_HOME", home / ".local/share");
  Folders f;
  f.config = config_home / kAppIdentifier;
  f.local_data = data_home / kAppIdentifier;
  f.profile = home;
  f.roaming_data = data_home;
  f.downloads = xdg_dir(env, "XDG_DOWNLOAD_DIR", user_dir(config_home, home, "XDG_DOWNLOAD_DIR").value_or(home / "Downloads"));
  f.documents = xdg_dir(env, "XDG_DOCUMENTS_DIR", user_dir(config_home, home, "XDG_DOCUMENTS_DIR").value_or(home / "Documents"));
  f.temp = xdg_dir(env, "TMPDIR", "/tmp");
  return f;
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()));
  return p;
}

}  // namespace mv
