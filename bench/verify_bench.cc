// Times the file check of verify over an unpacked build. Driven by
// bench/verify, which times `openssl dgst -sha256` over the same files.
//
//   bench_verify_bench <archive> <work folder> <rounds>
//
// Unpacks the archive into the work folder (not timed), then checks every
// file against the unpacked hashes `rounds` times. Prints "root: <folder>"
// and one "seconds: S" line per round.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "releases/unpack.h"
#include "releases/verify.h"

int main(int argc, char** argv) {
  if (!mv::bench::arguments_fit(argc, argv, 3, 3, "<archive> <work folder> <rounds>")) return 2;
  auto unpacked = mv::unpack_build(argv[1], std::filesystem::path(argv[2]) / "install",
                                   [](float) -> mv::Status { return {}; });
  if (mv::bench::failed(unpacked, "unpack failed")) return 1;
  mv::Record record;
  record.files = unpacked->files;
  std::printf("root: %s\n", unpacked->root.c_str());
  std::fflush(stdout);

  auto app = std::make_shared<mv::bench::BenchApp>();
  app->shared().launcher = mv::bench::launcher_with_game("ostrel");
  int rounds = std::atoi(argv[3]);
  for (int round = 0; round < rounds; round++) {
    mv::JobContext context = mv::bench::begin_first_game_job(app, mv::JobKind::Verifying, "Checking files");
    mv::bench::Stopwatch watch;
    auto damaged = mv::find_damage(context, unpacked->root, record);
    double seconds = watch.seconds();
    if (!damaged || !damaged->empty()) {
      std::fprintf(stderr, "the check failed or found damage\n");
      return 1;
    }
    mv::bench::print_figure("seconds", seconds, 3);
  }
  return 0;
}
