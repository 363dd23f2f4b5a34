/*
 * Builds the launcher's one built-in game entry: fixed display text, links made by appending paths
 * to base addresses from the LAUNCHER_*_URL macros, a Markdown changelog parsed into release
 * records, news cards and the engine's download and file names. Every dynamic field starts at its
 * initial value; the remote state starts as checking.
 */
#include "core/catalogue.h"

#include <string>

namespace mv {
namespace {

// Each link below is one of these bases plus a path, so changing a macro moves every link built on
// it at once.
const std::string kSite = LAUNCHER_SITE_URL;
const std::string kBugs = LAUNCHER_BUGS_URL;
const std::string kFiles = LAUNCHER_FILES_URL;
const std::string kCode = LAUNCHER_CODE_URL;
const std::string kRaw = LAUNCHER_RAW_URL;

// This text is the only source of the game's release list: parse_changelog turns it into
// `g.releases`, so editing a heading or bullet here changes what the page shows.
constexpr std::string_view kChangelog = R"(# Changelog

## 0.1.1
### New
- **macOS**: a universal build of the engine for Apple silicon and Intel Macs,
  macOS 12 or newer. Nobody has tried it on a Mac yet; if it does not start,
  please report it.
- Resting against walls, as in the PS2 game: hurt and standing still beside a
  wall, the hero leans on it and recovers faster.
- A log file, logs/halvory.log, keeps the logs of the last five runs; attach it
  to bug reports.
### Fixed
- A crash in a museum mission when an enemy changed its route in mid-fight.
- An occasional "device lost" crash on NVIDIA cards with FSR 3, more likely at
  higher settings.
- A blurry picture on the Steam Deck and other AMD APUs: they now start at
  Medium with FSR 3.1 Quality, and integrated GPUs pick their texture quality by
  the memory they can use.
- Xbox controllers over Bluetooth with a firmware the game did not know lost the
  right stick and the triggers.
- Cut-scene soundtracks and combat grunts now follow the speech language, and
  foreign-language lines are still subtitled when subtitles are off, as on the
  PS2.

## 0.1.0
The first test release, for Windows and Linux.
)";

}  // namespace

std::vector<Game> builtin_catalogue() {
  Game g;
  g.id = "ostrel";
  g.title = "Marrowvane: Ostrel";
  g.short_title = "Ostrel";
  g.origin = "Halvory \u00b7 PlayStation 2 \u00b7 2002";
  g.tagline = "Same Ostrel. New engine.";
  g.about =
      "A new, free engine for Halvory. It plays the original from a disc image of your own copy, at modern "
      "resolutions and frame rates, with mods and multiplayer. No data from the original game is included: the "
      "engine reads it from your disc image every time it runs.";
  g.website = kSite + "/the-halvory-remaster/";
  g.bugs = kBugs + "/the-halvory-remaster/";
  g.folder = "Marrowvane Ostrel";
  g.coming_soon = false;
  // The changelog is parsed again on every call, so each catalogue built gets its own copy of the
  // release records.
  g.releases = parse_changelog(kChangelog);
  // Each card gives tag, title, blurb, art key and link, the order news_json reads them in. The
  // second card reuses `g.bugs`, so that field must already be set above.
  g.news = {
      {"Release", "0.1.1 is out",
       "A universal macOS build, resting against walls as on the PS2, and a log file to attach to bug reports.",
       "ostrel-news-1", kCode + "/Marrowvane/marrowvane-ostrel/releases"},
      {"Test builds", "Found a bug?",
       "Versions before 1.0 are test releases. Report what you find, with logs/halvory.log attached.",
       "ostrel-news-2", g.bugs},
      {"Setup", "Bring your own disc",
       "The engine reads the city, the voices and the textures from a disc image of your own copy of Halvory.",
       "ostrel-hero", kSite + "/the-halvory-remaster/download/"},
  };
  // The fields are positional, so these strings follow the order of Engine's members; reordering
  // those members would silently swap the addresses or file names.
  g.engine = Engine{
      kFiles + "/the-halvory-remaster/latest.json",
      kCode + "/Marrowvane/marrowvane-ostrel/releases/download/",
      kRaw + "/Marrowvane/marrowvane-ostrel/main/CHANGELOG.md",
      "halvory",
      "halvory-mod-manager",
      "the-halvory-remaster",
  };
  // With no ready release, game_status finds no build for an uninstalled game and reports
  // Unavailable until the remote state changes.
  g.remote = RemoteChecking{};
  return {std::move(g)};
}

}  // namespace mv
