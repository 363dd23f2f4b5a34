// Extracts one mod archive into a staging folder, as a mod install does.
// Driven by bench/mods, which times bsdtar on the same archive.
//
//   bench_mods_bench <archive> <staging folder>
//
// The archive's own file name selects its kind. Prints "seconds: S".
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "mods/mod_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <archive> <staging folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path archive = argv[1];
  auto start = std::chrono::steady_clock::now();
  auto extracted = mv::extract_mod_archive(archive, archive.filename().string(), argv[2]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!extracted) {
    std::fprintf(stderr, "extract failed: %s\n", extracted.error().text().c_str());
    return 1;
  }
  std::printf("seconds: %.3f\n", seconds);
  return 0;
}
