// Times the file check of verify over an unpacked build. Driven by
// bench/verify, which times `openssl dgst -sha256` over the same files.
//
//   bench_verify_bench <archive> <work folder> <rounds>
//
// Unpacks the archive into the work folder (not timed), then checks every
// file against the unpacked hashes `rounds` times. Prints "root: <folder>"
// and one "seconds: S" line per round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/bench_app.h"
#include "core/jobs.h"
#include "releases/unpack.h"
#include "releases/verify.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <archive> <work folder> <rounds>\n", argv[0]);
    return 2;
  }
  auto unpacked = mv::unpack_build(argv[1], std::filesystem::path(argv[2]) / "install",
                                   [](float) -> mv::Status { return {}; });
  if (!unpacked) {
    std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().text().c_str());
    return 1;
  }
  mv::Record record;
  record.files = unpacked->files;
  std::printf("root: %s\n", unpacked->root.c_str());
  std::fflush(stdout);

  auto app = std::make_shared<mv::bench::BenchApp>();
  mv::Launcher launcher;
  mv::Game game;
  game.id = "ostrel";
  launcher.games.push_back(std::move(game));
  app->shared().launcher = std::move(launcher);
  int rounds = std::atoi(argv[3]);
  for (int round = 0; round < rounds; round++) {
    mv::JobContext context;
    {
      auto locked = mv::lock_launcher(*app);
      context = mv::begin_job(*locked, app, 0, mv::JobKind::Verifying, "Checking files", true);
    }
    auto start = std::chrono::steady_clock::now();
    auto damaged = mv::find_damage(context, unpacked->root, record);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!damaged || !damaged->empty()) {
      std::fprintf(stderr, "the check failed or found damage\n");
      return 1;
    }
    std::printf("seconds: %.3f\n", seconds);
    std::fflush(stdout);
  }
  return 0;
}
