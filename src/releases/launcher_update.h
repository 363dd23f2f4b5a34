// The launcher's own update: reading the update feed, choosing the release
// for this build, and replacing the running executable with a checked copy.
//
// The feed is a JSON document with "version", "notes", "pub_date",
// "platforms" (platform key -> {"url", "signature"}), "url" and "signature".
// The feed is not signed itself, so only a version strictly newer than the
// running one is ever offered, and the downloaded program must say that same
// version itself before it replaces the running one: a feed cannot walk the
// launcher back to an older, perhaps flawed, build the key once signed.
// Every address must be https.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "releases/http.h"
#include "support/disk_space.h"
#include "support/error.h"
#include "support/minisign.h"
#include "support/semver.h"

namespace mv {

// The platform key this build looks for under "platforms".
inline constexpr std::string_view kLauncherPlatform = "linux-x86_64";
// The feed gives no size; no launcher is this large.
inline constexpr uint64_t kLauncherUpdateLimit = uint64_t{1} << 30;
// A build made without an update key checks nothing and installs nothing.
inline constexpr std::string_view kUpdatesOff = "Updates are turned off in this build";

// The build's update key from its setting, the base64 of the two-line key
// file; fails with kUpdatesOff when the build has none.
Result<MinisignKey> launcher_update_key(std::string_view pubkey_base64);

struct LauncherRelease {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig text, decoded from the feed's base64
};

// Fails with the secure-protocol message unless `url` is https.
Status check_update_endpoint(std::string_view url);

// Reads a feed document with the strict reader and its limits (a repeated
// or mistyped field, trailing bytes or deep nesting is refused, with its
// place). Nothing when its version is not newer than `running`.
Result<std::optional<LauncherRelease>> read_launcher_feed(std::string_view document, const SemVer& running);

// Fetches the feed at `endpoint` through `client` and reads it. A build
// without a key (`pubkey_base64` empty) fails at once, fetching nothing.
Result<std::optional<LauncherRelease>> check_launcher_update(const HttpClient& client, std::string_view endpoint,
                                                             const SemVer& running, std::string_view pubkey_base64);

// The file an update replaces and a restart starts: the AppImage named by
// APPIMAGE when set, else the running executable. Read it at start-up: once
// an update has replaced the file, the running executable's link names the
// old, deleted one.
Result<std::filesystem::path> launcher_update_target();

struct UpdateProgress {
  // Once, before any bytes, with the length when the server announced it.
  std::function<void(std::optional<uint64_t> total)> started;
  // For each piece written.
  std::function<void(uint64_t length)> chunk;
};

// Asks `program` its version: runs it with `--version` as its only
// argument, its standard input and error on /dev/null and no display, and
// reads the one line it prints. It must exit 0 within `timeout`; a program
// that does not is killed, and the answer is an error saying why; so is
// one still running when `cancel` becomes true.
Result<std::string> program_version(const std::filesystem::path& program, std::chrono::milliseconds timeout,
                                    const std::atomic<bool>* cancel = nullptr);

struct UpdateLimits {
  // The download fails when fewer than `low_speed_bytes` arrive in any
  // `low_speed_window`: a server that trickles cannot hold it for ever.
  std::chrono::milliseconds low_speed_window{60'000};
  uint64_t low_speed_bytes = 16 * 1024;
  // How long the downloaded program may take to say its version.
  std::chrono::milliseconds version_timeout{10'000};
  // Where the free space of the target's file system comes from (disk_space
  // when empty). The download leaves that file system's reserve free
  // (space_reserve), as every other download does: an announced length that
  // does not fit beside it is refused before any byte is written, and a body
  // that grows past it stops there, with "cannot write {file}: not enough
  // free space: ...".
  FreeSpaceProbe free_space;
};

// Downloads the release next to `target` into a private temporary file,
// checks its signature with `key` over exactly the bytes written, makes it
// executable, asks it its version (which must be the release's and newer
// than `running`) and renames it over `target`. On any failure, a
// cancellation included, `target` is left as it was and the temporary file
// is removed.
Status install_launcher_update(const HttpClient& client, const LauncherRelease& release, const MinisignKey& key,
                               const SemVer& running, const std::filesystem::path& target,
                               const UpdateProgress& progress, const std::atomic<bool>* cancel = nullptr,
                               const UpdateLimits& limits = {});

}  // namespace mv
