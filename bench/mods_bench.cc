// Extracts one mod archive into a staging folder, as a mod install does.
// Driven by bench/mods, which times bsdtar on the same archive.
//
//   bench_mods_bench <archive> <staging folder>
//
// The archive's own file name selects its kind. Prints "seconds: S".
#include <filesystem>

#include "bench/bench_util.h"
#include "mods/mod_archive.h"

int main(int argc, char** argv) {
  if (!mv::bench::arguments_fit(argc, argv, 2, 2, "<archive> <staging folder>")) return 2;
  std::filesystem::path archive = argv[1];
  mv::bench::Stopwatch watch;
  auto extracted = mv::extract_mod_archive(archive, archive.filename().string(), argv[2]);
  double seconds = watch.seconds();
  if (mv::bench::failed(extracted, "extract failed")) return 1;
  mv::bench::print_figure("seconds", seconds, 3);
  return 0;
}
