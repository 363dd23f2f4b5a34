// Times turning on one mod at the head of a long dependency chain.
//
//   bench_mods_enable [work folder] [rounds]
//
// Builds an install whose engine settings file is about 1 MB (the engine's
// own keys, with comments) and a mods folder of 2,000 mods, each needing the
// next. Each round restores the settings file (not timed), then times
// `write_mods_list` turning on the first mod, which lists the mods folder,
// reads every manifest, enables all 2,000 and orders them, then rewrites and
// reads back the settings file. A second series turns the same mod on again
// with the whole chain already on. Prints one line per round, then
// "median ms: M" per series; the goal is below 50 ms. A work folder named on
// the command line is kept afterwards.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/engine_settings.h"
#include "mods/mods_list.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMods = 2000;
constexpr size_t kSettingsBytes = 1000 * 1000;

std::string mod_id(size_t i) { return fmt::format("chain-{:04}", i); }

std::string big_settings() {
  std::string text = "// Engine settings\n(\n    iso_path: Some(\"/games/halvory.iso\"),\n    mods_dir: Some(\"mods\"),\n";
  for (size_t i = 0; text.size() < kSettingsBytes; i++) {
    text += fmt::format(
        "    binding_{:05}: (key: \"Key{}\", alt: None, scale: {}.5, tags: [\"menu\", \"pad\"]), // binding {}\n", i,
        i % 26, i % 7, i);
  }
  text += "    mods: [],\n)\n";
  return text;
}

bool write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  auto written = mv::write_file_atomic(path, text);
  if (!written) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().text().c_str());
  return bool(written);
}

// The process's CPU time: on a busy machine the wall time mostly measures
// the other processes, so both are printed.
double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mods-enable-bench";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  fs::remove_all(root);
  fs::path install = root / "Ostrel";
  mv::Folders folders;
  folders.roaming_data = root / "data";
  folders.temp = root / "tmp";

  for (size_t i = 0; i < kMods; i++) {
    std::string deps = i + 1 < kMods ? fmt::format("(id: \"{}\")", mod_id(i + 1)) : "";
    if (!write(install / "mods" / mod_id(i) / "mod.ron",
               fmt::format("Manifest(\n    id: \"{}\",\n    name: \"Chain {}\",\n    version: \"1.0.{}\",\n"
                           "    authors: [\"Bench\"],\n    dependencies: [{}],\n)\n",
                           mod_id(i), i, i, deps))) {
      return 1;
    }
  }
  const std::string settings = big_settings();
  const fs::path settings_file = mv::settings_ron_path(install);
  std::printf("settings: %zu bytes, mods: %zu\n", settings.size(), kMods);

  std::vector<double> fresh, again, fresh_cpu, again_cpu;
  for (int r = 0; r < rounds; r++) {
    if (!write(settings_file, settings)) return 1;
    double cpu = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    auto on = mv::write_mods_list(install, folders, mod_id(0), true);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fresh_cpu.push_back(cpu_ms() - cpu);
    if (!on) {
      std::fprintf(stderr, "failed: %s\n", on.error().text().c_str());
      return 1;
    }
    fresh.push_back(ms);

    cpu = cpu_ms();
    start = std::chrono::steady_clock::now();
    on = mv::write_mods_list(install, folders, mod_id(0), true);
    double ms_again = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    again_cpu.push_back(cpu_ms() - cpu);
    if (!on) {
      std::fprintf(stderr, "failed: %s\n", on.error().text().c_str());
      return 1;
    }
    again.push_back(ms_again);
    std::printf("round %d: off->on %.1f ms (cpu %.1f), on->on %.1f ms (cpu %.1f)\n", r + 1, ms, fresh_cpu.back(),
                ms_again, again_cpu.back());
  }
  auto mods = mv::read_enabled_mods(install);
  if (!mods || mods->size() != kMods || mods->front() != mod_id(kMods - 1) || mods->back() != mod_id(0)) {
    std::fprintf(stderr, "the chain was not turned on in dependency order\n");
    return 1;
  }
  std::printf("median ms (chain off, turn on the head): %.1f (cpu %.1f)\n", median(fresh), median(fresh_cpu));
  std::printf("median ms (chain on, turn on the head again): %.1f (cpu %.1f)\n", median(again), median(again_cpu));
  std::printf("goal: below 50 ms\n");
  if (argc <= 1) fs::remove_all(root);  // a folder named by the caller stays for a look
  return 0;
}
