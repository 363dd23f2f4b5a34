// Imports an HD texture pack (a .zip or a folder) into a fresh install's
// mods folder, as the import job does. Driven by bench/hd_pack, which times
// `unzip -q` and `cp -r` on the same pack.
//
//   bench_hd_pack_bench <pack> <work folder>
//
// Prints the import's message, then "peak KiB: K" (the process's peak
// resident size) and, last, "seconds: S".
#include <cstdio>
#include <filesystem>

#include "bench/bench_util.h"
#include "formats/engine_settings.h"
#include "mods/hd_pack.h"

int main(int argc, char** argv) {
  if (!mv::bench::arguments_fit(argc, argv, 2, 2, "<pack> <work folder>")) return 2;
  std::filesystem::path work = argv[2];
  std::filesystem::path install = work / "install";
  const char* settings = "(\n    mods_dir: Some(\"mods\"),\n    mods: [],\n)\n";
  if (!mv::bench::write_fixture(mv::settings_ron_path(install), settings)) return 1;
  mv::Folders folders;
  folders.temp = work / "tmp";
  mv::bench::Stopwatch watch;
  auto imported = mv::import_hd_pack(install, folders, argv[1]);
  double seconds = watch.seconds();
  if (mv::bench::failed(imported, "import failed")) return 1;
  std::printf("%s\n", imported->c_str());
  mv::bench::print_figure("peak KiB", static_cast<double>(mv::bench::peak_resident_kib()), 0);
  mv::bench::print_figure("seconds", seconds, 3);
  return 0;
}
