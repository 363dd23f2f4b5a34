// Times unpacking a build archive into a staging folder with a SHA-256 of
// every file, as an install does. Driven by bench/unpack, which times the
// standard tools on the same archive.
//
//   bench_unpack_bench <archive> <staging folder>
//
// Prints "files: N", "bytes: B" and, last, "seconds: S".
#include <cstdio>

#include "bench/bench_util.h"
#include "releases/unpack.h"

int main(int argc, char** argv) {
  if (!mv::bench::arguments_fit(argc, argv, 2, 2, "<archive> <staging folder>")) return 2;
  mv::bench::Stopwatch watch;
  auto unpacked = mv::unpack_build(argv[1], argv[2], [](float) -> mv::Status { return {}; });
  double seconds = watch.seconds();
  if (mv::bench::failed(unpacked, "unpack failed")) return 1;
  std::printf("files: %zu\n", unpacked->files.size());
  mv::bench::print_figure("seconds", seconds, 3);
  return 0;
}
