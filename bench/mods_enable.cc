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
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "formats/engine_settings.h"
#include "mods/mods_list.h"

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

// One series of turn-ons: wall and CPU time of each.
struct Series {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
};

// Times turning on the head of the chain; false, having said why, when it fails.
bool time_turn_on(const fs::path& install, const mv::Folders& folders, Series& series) {
  mv::bench::Stopwatch watch;
  auto on = mv::write_mods_list(install, folders, mod_id(0), true);
  series.ms.push_back(watch.ms());
  series.cpu_ms.push_back(watch.cpu_ms());
  return !mv::bench::failed(on, "failed");
}

}  // namespace

int main(int argc, char** argv) {
  mv::bench::WorkFolder root(argc, argv, "mods-enable-bench");
  int rounds = mv::bench::number_argument(argc, argv, 2, 15);
  fs::path install = root.path() / "Ostrel";
  mv::Folders folders = mv::bench::folders_below(root.path());

  for (size_t i = 0; i < kMods; i++) {
    std::string deps = i + 1 < kMods ? fmt::format("(id: \"{}\")", mod_id(i + 1)) : "";
    if (!mv::bench::write_fixture(install / "mods" / mod_id(i) / "mod.ron",
                                  fmt::format("Manifest(\n    id: \"{}\",\n    name: \"Chain {}\",\n"
                                              "    version: \"1.0.{}\",\n    authors: [\"Bench\"],\n"
                                              "    dependencies: [{}],\n)\n",
                                              mod_id(i), i, i, deps))) {
      return 1;
    }
  }
  const std::string settings = big_settings();
  const fs::path settings_file = mv::settings_ron_path(install);
  std::printf("settings: %zu bytes, mods: %zu\n", settings.size(), kMods);

  Series fresh, again;
  for (int r = 0; r < rounds; r++) {
    if (!mv::bench::write_fixture(settings_file, settings)) return 1;
    if (!time_turn_on(install, folders, fresh) || !time_turn_on(install, folders, again)) return 1;
    std::printf("round %d: off->on %.1f ms (cpu %.1f), on->on %.1f ms (cpu %.1f)\n", r + 1, fresh.ms.back(),
                fresh.cpu_ms.back(), again.ms.back(), again.cpu_ms.back());
  }
  auto mods = mv::read_enabled_mods(install);
  if (!mods || mods->size() != kMods || mods->front() != mod_id(kMods - 1) || mods->back() != mod_id(0)) {
    std::fprintf(stderr, "the chain was not turned on in dependency order\n");
    return 1;
  }
  using mv::bench::median;
  std::printf("median ms (chain off, turn on the head): %.1f (cpu %.1f)\n", median(fresh.ms), median(fresh.cpu_ms));
  std::printf("median ms (chain on, turn on the head again): %.1f (cpu %.1f)\n", median(again.ms),
              median(again.cpu_ms));
  std::printf("goal: below 50 ms\n");
  return 0;
}
