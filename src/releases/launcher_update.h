// The launcher's own update: reading the update feed, choosing the release
// for this build, and replacing the running executable with a checked copy.
//
// The feed is a JSON document with "version", "notes", "pub_date",
// "platforms" (platform key -> {"url", "signature"}), "url" and "signature".
// The feed is not signed itself, so only a version strictly newer than the
// running one is ever offered: a feed cannot walk the launcher back to an
// older, perhaps flawed, build. Every address must be https.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "releases/http.h"
#include "support/error.h"
#include "support/minisign.h"
#include "support/semver.h"

namespace mv {

// The platform key this build looks for under "platforms".
inline constexpr std::string_view kLauncherPlatform = "linux-x86_64";
// The feed gives no size; no launcher is this large.
inline constexpr uint64_t kLauncherUpdateLimit = uint64_t{1} << 30;

struct LauncherRelease {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig text, decoded from the feed's base64
};

// Fails with the secure-protocol message unless `url` is https.
Status check_update_endpoint(std::string_view url);

// Reads a feed document. Nothing when its version is not newer than `running`.
Result<std::optional<LauncherRelease>> read_launcher_feed(std::string_view document, const SemVer& running);

// Fetches the feed at `endpoint` through `client` and reads it.
Result<std::optional<LauncherRelease>> check_launcher_update(const HttpClient& client, std::string_view endpoint,
                                                             const SemVer& running);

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

// Downloads the release next to `target` into a private temporary file,
// checks its signature with `key` over exactly the bytes written, makes it
// executable and renames it over `target`. On any failure `target` is left
// as it was and the temporary file is removed.
Status install_launcher_update(const HttpClient& client, const LauncherRelease& release, const MinisignKey& key,
                               const std::filesystem::path& target, const UpdateProgress& progress,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace mv
