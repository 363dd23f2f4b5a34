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
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "bench/installed_mods.h"
#include "mods/mods_view.h"

int main(int argc, char** argv) {
  mv::bench::WorkFolder root(argc, argv, "bench-mods-view");
  int rounds = mv::bench::number_argument(argc, argv, 2, 20);
  mv::bench::InstalledModsOptions options{.broken_manifests = true, .index_digests = true, .recommended = 200};
  auto launcher = mv::bench::installed_mods_launcher(root.path() / "library" / "Game", options);
  if (!launcher) return 1;
  std::string id = launcher->games[0].id;
  auto app = std::make_shared<mv::bench::BenchApp>(root.path());
  app->shared().launcher = std::move(*launcher);

  std::vector<double> times;
  for (int r = 0; r < rounds; r++) {
    mv::bench::Stopwatch watch;
    auto view = mv::game_mods_view(*app, id);
    double ms = watch.ms();
    if (mv::bench::failed(view, "game_mods failed")) return 1;
    if (r == 0) {
      std::printf("view: %zu installed, %zu available, %zu recommended, %zu bytes of JSON\n", (*view)["installed"].size(),
                  (*view)["available"].size(), (*view)["recommended"].size(), view->dump().size());
    }
    std::printf("round %d: %.2f ms\n", r + 1, ms);
    times.push_back(ms);
  }
  mv::bench::print_figure("lock held", mv::bench::median(times), 2, "ms");
  return 0;
}
