// Times the mods view of a game with a full mods folder and a large
// repository, the work done while the launcher's lock is held.
//
//   bench_mods_view [work folder] [rounds]
//
// Builds an install with 500 installed mods (every tenth one with a broken
// manifest, a third of them on) and a repository index of 2,000 mods of the
// game, 500 of them the installed ids at other versions, with 200
// recommendations. Each round calls `game_mods_view`, which holds the lock
// from its start to its end: listing the folder, reading every manifest and
// the settings file, the texture-pack checks and building the answer. Prints
// one line per round, then the median as the last line, "lock held: T ms";
// the goal is below 50 ms. A work folder named on the command line is kept.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_app.h"
#include "core/catalogue.h"
#include "formats/engine_settings.h"
#include "mods/mods_view.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kInstalled = 500;
constexpr size_t kIndex = 2000;

bool write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  auto written = mv::write_file_atomic(path, text);
  if (!written) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().text().c_str());
  return bool(written);
}

std::string mod_id(size_t i) { return fmt::format("mod-{:04}", i); }

}  // namespace

int main(int argc, char** argv) {
  bool keep = argc > 1 && argv[1][0] != 0;
  fs::path root = keep ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("bench-mods-view-{}", ::getpid());
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  fs::path install = root / "library" / "Game";

  std::string enabled;
  for (size_t i = 0; i < kInstalled; i++) {
    std::string id = mod_id(i);
    std::string manifest =
        i % 10 == 9 ? "(id: \"" + id + "\", name: "
                    : fmt::format("(id: \"{}\", name: \"Mod {}\", version: \"1.{}.0\", description: Some(\"A mod.\"), "
                                  "authors: [\"Ann\", \"Bo\"], dependencies: [])",
                                  id, i, i % 13);
    if (!write(install / "mods" / id / "mod.ron", manifest)) return 1;
    if (i % 3 == 0) enabled += fmt::format("\"{}\", ", id);
  }
  if (!write(mv::settings_ron_path(install),
             fmt::format("(\n    iso_path: None,\n    mods_dir: Some(\"mods\"),\n    mods: [{}],\n)\n", enabled))) {
    return 1;
  }

  auto app = std::make_shared<mv::bench::BenchApp>(root);
  mv::Launcher launcher;
  launcher.games = mv::builtin_catalogue();
  std::string key = launcher.games[0].engine->mods_key;
  std::vector<mv::RegistryMod> index;
  for (size_t i = 0; i < kIndex; i++) {
    mv::RegistryMod m;
    m.game = key;
    m.id = i < kInstalled ? mod_id(i) : fmt::format("remote-{:04}", i);
    m.name = "Mod " + m.id;
    m.description = "A mod from the repository with a description of a usual length for a card.";
    m.author = "Someone";
    m.version = fmt::format("1.{}.0", (i * 7) % 17);
    m.file = m.id + ".zip";
    m.size = 1000000 + i;
    m.sha256 = std::string(64, 'a');
    m.url = "https://files.example/" + m.file;
    index.push_back(std::move(m));
  }
  for (size_t i = 0; i < 200; i++) {
    launcher.recommended.push_back(mv::Recommended{key, index[i * 9].id, std::string("good")});
  }
  launcher.registry = mv::RegistryReady{std::move(index)};
  launcher.games[0].installed = mv::Installed{install, mv::Record{}};
  std::string id = launcher.games[0].id;
  app->shared().launcher = std::move(launcher);

  std::vector<double> times;
  for (int r = 0; r < rounds; r++) {
    auto start = std::chrono::steady_clock::now();
    auto view = mv::game_mods_view(*app, id);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!view) {
      std::fprintf(stderr, "game_mods failed: %s\n", view.error().text().c_str());
      return 1;
    }
    if (r == 0) {
      std::printf("view: %zu installed, %zu available, %zu recommended, %zu bytes of JSON\n", (*view)["installed"].size(),
                  (*view)["available"].size(), (*view)["recommended"].size(), view->dump().size());
    }
    std::printf("round %d: %.2f ms\n", r + 1, ms);
    times.push_back(ms);
  }
  if (!keep) fs::remove_all(root);
  std::sort(times.begin(), times.end());
  std::printf("lock held: %.2f ms\n", times[times.size() / 2]);
  return 0;
}
