// Imports an HD texture pack (a .zip or a folder) into a fresh install's
// mods folder, as the import job does. Driven by bench/hd_pack, which times
// `unzip -q` and `cp -r` on the same pack.
//
//   bench_hd_pack_bench <pack> <work folder>
//
// Prints the import's message, then "peak KiB: K" (the process's peak
// resident size) and, last, "seconds: S".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "formats/engine_settings.h"
#include "mods/hd_pack.h"
#include "support/files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <pack> <work folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path work = argv[2];
  std::filesystem::path install = work / "install";
  std::filesystem::create_directories(install / "config");
  if (!mv::write_file_atomic(mv::settings_ron_path(install), "(\n    mods_dir: Some(\"mods\"),\n    mods: [],\n)\n")) {
    std::fprintf(stderr, "cannot write the settings file\n");
    return 1;
  }
  mv::Folders folders;
  folders.temp = work / "tmp";
  auto start = std::chrono::steady_clock::now();
  auto imported = mv::import_hd_pack(install, folders, argv[1]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!imported) {
    std::fprintf(stderr, "import failed: %s\n", imported.error().text().c_str());
    return 1;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\n", imported->c_str());
  std::printf("peak KiB: %ld\n", usage.ru_maxrss);
  std::printf("seconds: %.3f\n", seconds);
  return 0;
}
