// A game's release check: the release manifest and the changelog, fetched
// without the Launcher lock and stored under it, and the pending `--play`
// launch decided once the first check of that game ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/model.h"
#include "releases/http.h"
#include "support/error.h"

namespace mv {

// Fetches the release manifest at `url` and reads it. A failed fetch keeps
// the client's error ("cannot read <url>: ..."); an unreadable document is
// "<url> is not a release manifest: ...".
Result<LatestRelease> parse_release_manifest(std::string_view url);
Result<LatestRelease> parse_release_manifest(const HttpClient& client, std::string_view url);

// The body of one release-check thread for the game at `index`: stores ready
// or failed in the game's remote state, replaces its patch notes when the
// changelog gives any, emits game-changed, and starts the game when it is
// the pending `--play` game and its status is installed.
void check_release(const App& app, const std::string& manifest_url, const std::string& changelog_url,
                   size_t index);
void check_release(const App& app, const HttpClient& client, const std::string& manifest_url,
                   const std::string& changelog_url, size_t index);

}  // namespace mv
