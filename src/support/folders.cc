/*
 * Works out the launcher's per-user folders from an injected environment lookup and home lookup,
 * so tests can give their own. resolve_folders picks the home folder first, derives the XDG
 * configuration and data homes through xdg_dir, then asks known_user_dir, which reads
 * user-dirs.dirs below the configuration home, for downloads and documents. account_home is the
 * default home lookup through the password database, and process_env the default environment
 * lookup.
 */
#include "support/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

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
  // A relative or empty value is ignored: XDG_CONFIG_HOME=cfg falls back just as an unset one
  // does.
  if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  return fallback;
}

// One entry of user-dirs.dirs, such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
// An entry below $HOME means nothing without a home folder.
std::optional<fs::path> user_dir(const fs::path& config_home, const std::optional<fs::path>& home,
                                 const std::string& key) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that begin with the exact key and '=' count; a relative value is skipped and the
    // search goes on, so the first usable entry wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      if (!home) return std::nullopt;
      // The rest after $HOME, such as "/Downloads", is made relative so that joining keeps it
      // below the home folder instead of replacing it.
      return *home / fs::path(value.substr(5)).relative_path();
    }
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return std::nullopt;
}

// A user folder such as Downloads: the absolute variable, else user-dirs.dirs,
// else `name` in the home folder; empty when none of them gives one.
fs::path known_user_dir(const EnvLookup& env, const fs::path& config_home, const std::optional<fs::path>& home,
                        const char* key, const char* name) {
  auto listed = user_dir(config_home, home, key);
  // The file's entry wins over the home fallback, and the variable over both, since xdg_dir is
  // asked last.
  fs::path fallback = listed ? *listed : home ? *home / name : fs::path();
  return xdg_dir(env, key, fallback);
}

}  // namespace

std::optional<fs::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (true) {
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r reports ERANGE when the buffer is too small; it is doubled until it reaches 1
    // MiB, after which that error ends the lookup with no home.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

Result<Folders> resolve_folders(const EnvLookup& env, const HomeLookup& home_lookup) {
  std::optional<fs::path> home;
  if (auto var = env("HOME"); var && !var->empty() && (*var)[0] == '/') {
    home = fs::path(*var);
  } else {
    home = home_lookup();
  }
  // Below the home folder, or nothing without one.
  auto in_home = [&home](const char* rest) { return home ? *home / rest : fs::path(); };
  fs::path config_home = xdg_dir(env, "XDG_CONFIG_HOME", in_home(".config"));
  fs::path data_home = xdg_dir(env, "XDG_DATA_HOME", in_home(".local/share"));
  // Only these two are required; downloads, documents and the profile may stay empty.
  if (config_home.empty() || data_home.empty()) return fail("the home folder is not set");
  Folders f;
  f.config = config_home / kAppIdentifier;
  f.local_data = data_home / kAppIdentifier;
  f.profile = home.value_or(fs::path());
  f.roaming_data = data_home;
  f.downloads = known_user_dir(env, config_home, home, "XDG_DOWNLOAD_DIR", "Downloads");
  f.documents = known_user_dir(env, config_home, home, "XDG_DOCUMENTS_DIR", "Documents");
  f.temp = xdg_dir(env, "TMPDIR", "/tmp");
  return f;
}

Result<fs::path> executable_path() {
  std::error_code ec;
  // Linux's link to the running program's file.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()));
  return p;
}

}  // namespace mv
