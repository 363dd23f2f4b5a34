// Times unpacking a build archive into a staging folder with a SHA-256 of
// every file, as an install does. Driven by bench/unpack, which times the
// standard tools on the same archive.
//
//   bench_unpack_bench <archive> <staging folder>
//
// Prints "files: N", "bytes: B" and, last, "seconds: S".
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "releases/unpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <archive> <staging folder>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto unpacked = mv::unpack_build(argv[1], argv[2], [](float) -> mv::Status { return {}; });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!unpacked) {
    std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().text().c_str());
    return 1;
  }
  std::printf("files: %zu\n", unpacked->files.size());
  std::printf("seconds: %.3f\n", seconds);
  return 0;
}
