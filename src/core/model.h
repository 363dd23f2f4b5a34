// The launcher's one shared state and its games.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/changelog.h"
#include "formats/install_record.h"
#include "formats/mods_index.h"
#include "formats/release_types.h"
#include "formats/settings_file.h"
#include "support/error.h"

namespace mv {

// The engine part of a game: where its releases live and what its files are called.
struct Engine {
  std::string manifest_url;
  std::string download_base;  // ends with "/"
  std::string changelog_url;
  std::string exe;            // base name, no platform extension
  std::string mod_manager;    // base name
  std::string mods_key;       // the game's key in the mods repository
};

struct NewsItem {
  std::string tag;
  std::string title;
  std::string blurb;
  std::string art;  // base name of one of the page's pictures
  std::string url;
};

struct Installed {
  std::filesystem::path dir;
  Record record;
};

struct LatestRelease {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  Builds builds;
};

// A game's release check.
struct RemoteNone {};
struct RemoteChecking {};
struct RemoteFailed {
  std::string error;
};
struct RemoteReady {
  LatestRelease release;
};
using RemoteState = std::variant<RemoteNone, RemoteChecking, RemoteFailed, RemoteReady>;
std::string_view remote_text(const RemoteState& state);  // "none", "checking", "failed", "ready"

// The mods repository.
struct RegistryChecking {};
struct RegistryFailed {
  std::string error;
};
struct RegistryReady {
  std::vector<RegistryMod> mods;
};
using RegistryState = std::variant<RegistryChecking, RegistryFailed, RegistryReady>;
std::string_view registry_text(const RegistryState& state);  // "checking", "failed", "ready"

// The one long task a game may run at a time, as the game's view shows it.
// The machinery that records, reports and ends jobs lives in core/jobs.h.
enum class JobKind : uint8_t {
  Installing,
  Updating,
  Verifying,
  Uninstalling,
  Playing,
  InstallingMods,
  ImportingTextures,
};

// "Installing", "Updating", ... "Installing mods", "Importing textures".
std::string_view busy_title(JobKind kind);
// "Installing failed", ... "The game failed", "Importing the HD texture pack failed".
std::string_view failure_verb(JobKind kind);

struct Job {
  std::string label;
  std::string detail;
  std::optional<float> progress;  // fraction done, absent for an indeterminate bar
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool cancellable = false;
  JobKind kind = JobKind::Installing;
};

struct Game {
  // From the catalogue; never change (but `releases`).
  std::string id;
  std::string title;
  std::string short_title;
  std::string origin;
  std::string tagline;
  std::string about;
  std::string website;
  std::string bugs;
  std::string folder;  // install folder name inside the library folder
  bool coming_soon = false;
  std::vector<Release> releases;
  std::vector<NewsItem> news;
  std::optional<Engine> engine;

  // Follow the game's state on disk and at run time.
  std::optional<Installed> installed;
  std::optional<std::filesystem::path> disc_image;
  std::optional<Job> job;
  RemoteState remote = RemoteNone{};
  // Refreshes from disk may read without the lock and store later: each takes
  // the next number when it starts, and facts older than the last stored
  // ones are dropped (core/refresh.h).
  uint64_t refreshes_started = 0;
  uint64_t refresh_stored = 0;
};

struct Launcher {
  RegistryState registry = RegistryChecking{};
  std::vector<Game> games;  // fixed length and order: an index is a game's handle
  std::vector<Recommended> recommended;
  std::filesystem::path settings_path;
  std::filesystem::path default_library_dir;
  Settings settings;
  std::optional<std::string> play;  // the pending `--play` id
  bool play_pending = false;
  bool quit_after_game = false;
};

// The index of the game whose id equals `id` byte for byte, or
// "no game called {id}".
Result<size_t> find_game(const std::vector<Game>& games, std::string_view id);

}  // namespace mv
