#include "releases/release_check.h"

#include <exception>
#include <string>
#include <utility>

#include "core/events.h"
#include "core/game_view.h"
#include "core/launch.h"
#include "formats/changelog.h"
#include "formats/release_manifest.h"

namespace mv {

Result<LatestRelease> parse_release_manifest(const HttpClient& client, std::string_view url) {
  auto text = fetch_text(client, url);
  if (!text) return fail(std::move(text.error()));
  auto manifest = read_release_manifest(*text, url);
  if (!manifest) return fail(std::move(manifest.error()));
  LatestRelease latest;
  latest.version = std::move(manifest->version);
  latest.date = std::move(manifest->date);
  latest.notes = std::move(manifest->notes);
  latest.builds = std::move(manifest->builds);
  return latest;
}

Result<LatestRelease> parse_release_manifest(std::string_view url) {
  return parse_release_manifest(http_agent(), url);
}

namespace {

void check_release_body(const App& app, const HttpClient& client, const std::string& manifest_url,
                        const std::string& changelog_url, size_t index) {
  RemoteState remote;
  if (auto latest = parse_release_manifest(client, manifest_url)) {
    remote = RemoteReady{std::move(*latest)};
  } else {
    remote = RemoteFailed{latest.error().text()};
  }
  std::vector<Release> releases;
  if (auto changelog = fetch_text(client, changelog_url)) releases = parse_changelog(*changelog);

  auto launcher = lock_launcher(*app);
  Game& game = launcher->games.at(index);
  game.remote = std::move(remote);
  if (!releases.empty()) game.releases = std::move(releases);
  emit_game_changed(*app, *launcher, index);

  // The pending --play launch is decided once, by the first check of that
  // game to end, whether or not it reached the network.
  if (launcher->play_pending && launcher->play && *launcher->play == game.id) {
    launcher->play_pending = false;
    if (game_status(launcher->games, index) == GameStatus::Installed) {
      launch_pending_play(app, *launcher, index);
    }
  }
}

// What escaped a check: the check failed. A pending `--play` of this game is
// dropped, not started: whatever broke may have broken in the launch itself.
void report_broken_check(const App& app, size_t index, const std::string& what) {
  try {
    auto launcher = lock_launcher(*app);
    Game& game = launcher->games.at(index);
    game.remote = RemoteFailed{"the release check stopped: " + what};
    if (launcher->play_pending && launcher->play && *launcher->play == game.id) launcher->play_pending = false;
    emit_game_changed(*app, *launcher, index);
  } catch (...) {
    // Nothing more can be told; the thread ends, the program goes on.
  }
}

}  // namespace

void check_release(const App& app, const HttpClient& client, const std::string& manifest_url,
                   const std::string& changelog_url, size_t index) {
  try {
    check_release_body(app, client, manifest_url, changelog_url, index);
  } catch (const std::exception& e) {
    report_broken_check(app, index, e.what());
  } catch (...) {
    report_broken_check(app, index, "unexpected error");
  }
}

void check_release(const App& app, const std::string& manifest_url, const std::string& changelog_url,
                   size_t index) {
  check_release(app, http_agent(), manifest_url, changelog_url, index);
}

}  // namespace mv
