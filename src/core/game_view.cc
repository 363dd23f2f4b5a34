/*
 * Derives a game's status and the view the page receives from the Launcher state. build_view is a
 * template so that one field list serves two JSON types: an ordered tree with 32-bit floats for
 * the game-changed event text, and nlohmann::json for the games answer. Status is decided by
 * coming-soon, then a running job, then the install record and the ready release, in that order.
 * latest_build and install_dir feed both the status and the view, and every index is checked with
 * at().
 */
#include "core/game_view.h"

#include <sys/stat.h>

#include <cmath>

#include "support/files.h"
#include "support/platform.h"
#include "support/text.h"

namespace mv {
namespace {

// An ordered tree whose floats are 32-bit, so the event writes 0.1 as "0.1".
using EventJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

// Only RemoteReady carries a release. Checking and failed states give nullptr, which status and
// build lookups treat as no release.
const LatestRelease* ready_release(const Game& game) {
  if (auto* ready = std::get_if<RemoteReady>(&game.remote)) return &ready->release;
  return nullptr;
}

template <class J>
J optional_text(const std::optional<std::string>& s) {
  return s ? J(*s) : J(nullptr);
}

template <class J>
J releases_json(const std::vector<Release>& releases) {
  J out = J::array();
  for (const Release& r : releases) {
    J sections = J::array();
    for (const ReleaseSection& s : r.sections) {
      J items = J::array();
      for (const ReleaseItem& i : s.items) {
        J item = J::object();
        item["lead"] = i.lead;
        item["text"] = i.text;
        items.push_back(std::move(item));
      }
      J section = J::object();
      section["title"] = s.title;
      section["items"] = std::move(items);
      sections.push_back(std::move(section));
    }
    J release = J::object();
    release["version"] = r.version;
    release["intro"] = r.intro;
    release["sections"] = std::move(sections);
    out.push_back(std::move(release));
  }
  return out;
}

template <class J>
J news_json(const std::vector<NewsItem>& news) {
  J out = J::array();
  for (const NewsItem& n : news) {
    J item = J::object();
    item["tag"] = n.tag;
    item["title"] = n.title;
    item["blurb"] = n.blurb;
    item["art"] = n.art;
    item["url"] = n.url;
    out.push_back(std::move(item));
  }
  return out;
}

template <class J>
J build_view(const Launcher& launcher, size_t index) {
  const Game& g = launcher.games.at(index);
  const LatestRelease* latest = ready_release(g);
  const Build* build = latest_build(launcher.games, index);
  std::filesystem::path dir = install_dir(launcher, index);
  J v = J::object();
  v["id"] = g.id;
  v["title"] = g.title;
  v["shortTitle"] = g.short_title;
  v["origin"] = g.origin;
  v["tagline"] = g.tagline;
  v["about"] = g.about;
  v["website"] = g.website;
  v["bugs"] = g.bugs;
  v["folder"] = g.folder;
  v["comingSoon"] = g.coming_soon;
  v["releases"] = releases_json<J>(g.releases);
  v["news"] = news_json<J>(g.news);
  v["status"] = std::string(status_text(game_status(launcher.games, index)));
  // Without a job the busy texts are empty strings rather than null.
  v["busyTitle"] = g.job ? std::string(busy_title(g.job->kind)) : "";
  v["busyLabel"] = g.job ? g.job->label : "";
  v["busyDetail"] = g.job ? g.job->detail : "";
  // A NaN or infinite progress value is sent as null, as is a missing one.
  if (g.job && g.job->progress && std::isfinite(*g.job->progress)) {
    v["progress"] = *g.job->progress;
  } else {
    v["progress"] = nullptr;
  }
  v["cancellable"] = g.job ? g.job->cancellable : false;
  v["remote"] = std::string(remote_text(g.remote));
  // remoteError holds text only in the failed state and is null otherwise.
  if (auto* failed = std::get_if<RemoteFailed>(&g.remote)) {
    v["remoteError"] = failed->error;
  } else {
    v["remoteError"] = nullptr;
  }
  // The installed and release fields are null rather than absent, so the view always has the same
  // keys.
  v["installedVersion"] = g.installed ? J(g.installed->record.version) : J(nullptr);
  v["installedPackage"] =
      g.installed ? J(std::string(package_kind_name(g.installed->record.package))) : J(nullptr);
  v["latestVersion"] = latest ? J(latest->version) : J(nullptr);
  v["releaseDate"] = latest ? optional_text<J>(latest->date) : J(nullptr);
  v["releaseNotes"] = latest ? optional_text<J>(latest->notes) : J(nullptr);
  v["downloadSize"] = build ? J(size_text(build->size)) : J(nullptr);
  v["installDir"] = path_text(dir);
  v["discImage"] = g.disc_image ? J(path_text(*g.disc_image)) : J(nullptr);
  v["canChooseDisc"] = g.installed.has_value();
  // The mod manager is looked up on disk, following links, each time the view is built, so a file
  // added or removed shows up in the next view.
  v["hasModManager"] =
      g.installed && g.engine && exists_follow(dir / exe_name(g.engine->mod_manager));
  return v;
}

}  // namespace

std::string_view status_text(GameStatus status) {
  // The array is indexed by the enumerator's value, so its order must match GameStatus. For
  // example, Busy is 3 and gives "busy".
  static constexpr std::string_view kTexts[] = {"not-installed", "installed", "update-available", "busy",
                                                "running",       "coming-soon", "unavailable"};
  return kTexts[static_cast<size_t>(status)];
}

GameStatus game_status(const std::vector<Game>& games, size_t index) {
  const Game& g = games.at(index);
  if (g.coming_soon) return GameStatus::ComingSoon;
  // A Playing job reports Running; any other job reports Busy.
  if (g.job) return g.job->kind == JobKind::Playing ? GameStatus::Running : GameStatus::Busy;
  // Uninstalled games are NotInstalled only when a build exists for this platform; otherwise they
  // are Unavailable.
  if (!g.installed) return latest_build(games, index) ? GameStatus::NotInstalled : GameStatus::Unavailable;
  const LatestRelease* latest = ready_release(g);
  if (!latest) return GameStatus::Installed;
  if (latest->version == g.installed->record.version) return GameStatus::Installed;
  // With 0.1.0 installed and 0.1.1 ready, the result is UpdateAvailable only if 0.1.1 has a build
  // for the installed package kind; otherwise it stays Installed.
  return platform_build(latest->builds, g.installed->record.package) ? GameStatus::UpdateAvailable
                                                                     : GameStatus::Installed;
}

const Build* latest_build(const std::vector<Game>& games, size_t index) {
  const Game& g = games.at(index);
  // An uninstalled game looks for the Game package kind; an installed one looks for the kind it
  // was installed as.
  PackageKind package = g.installed ? g.installed->record.package : PackageKind::Game;
  const LatestRelease* latest = ready_release(g);
  if (!latest) return nullptr;
  return platform_build(latest->builds, package);
}

std::filesystem::path library_dir(const Launcher& launcher) {
  return launcher.settings.library_dir ? *launcher.settings.library_dir : launcher.default_library_dir;
}

std::filesystem::path install_dir(const Launcher& launcher, size_t index) {
  const Game& g = launcher.games.at(index);
  // The recorded folder wins, so changing the library folder does not move where an installed game
  // is looked for.
  if (g.installed) return g.installed->dir;
  return library_dir(launcher) / g.folder;
}

std::string game_view_event(const Launcher& launcher, size_t index) {
  // Converting the view to the 32-bit float type makes progress 0.1 print as "0.1" instead of its
  // 64-bit expansion.
  return dump_json(build_view<EventJson>(launcher, index));
}

nlohmann::json game_view_value(const Launcher& launcher, size_t index) {
  return build_view<nlohmann::json>(launcher, index);
}

}  // namespace mv
