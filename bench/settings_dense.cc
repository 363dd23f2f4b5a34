// Times turning on one mod in an install whose engine settings file is dense:
// 10 MB, nearly all of it one list of `1,` values, the smallest values the
// notation has.
//
//   bench_settings_dense [work folder] [rounds]
//
// Each round restores the settings file (not timed), then times
// `write_mods_list` turning on a mod that needs another (both installed),
// which reads the file, lists the mods folder, rewrites the `mods` list and
// reads the result back. The peak memory of the turn-on is the process's
// resident high-water mark, reset before each round, less what the process
// held before it. Prints one line per round (wall and CPU time: on a busy
// machine the wall time mostly measures the other processes), then the
// medians; the goal is below 2 s and below 200 MB. The last line is
// "peak MB: M". A work folder named on the command line is kept afterwards.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "formats/engine_settings.h"
#include "mods/mods_list.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSettingsBytes = 10 * 1000 * 1000;

std::string dense_settings() {
  std::string text = "(\n    iso_path: Some(\"/games/halvory.iso\"),\n    mods_dir: Some(\"mods\"),\n    mods: [],\n";
  text += "    samples: [";
  while (text.size() + 8 < kSettingsBytes) text += "1,";
  text += "],\n)\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using mv::bench::write_fixture;
  mv::bench::WorkFolder root(argc, argv, "settings-dense-bench");
  int rounds = mv::bench::number_argument(argc, argv, 2, 5);
  fs::path install = root.path() / "Ostrel";
  mv::Folders folders = mv::bench::folders_below(root.path());

  if (!write_fixture(install / "mods/base/mod.ron", "(id: \"base\", name: \"Base\", version: \"1.0.0\")\n") ||
      !write_fixture(install / "mods/extra/mod.ron",
                     "(id: \"extra\", name: \"Extra\", version: \"1.0.0\", dependencies: [(id: \"base\")])\n")) {
    return 1;
  }
  std::string settings = dense_settings();
  const fs::path settings_file = mv::settings_ron_path(install);
  std::printf("settings: %zu bytes\n", settings.size());

  std::vector<double> times, cpus, peaks;
  for (int r = 0; r < rounds; r++) {
    if (!write_fixture(settings_file, settings)) return 1;
    mv::bench::reset_peak_resident();
    long before = mv::bench::status_kb("VmRSS:");
    mv::bench::Stopwatch watch;
    auto on = mv::write_mods_list(install, folders, "extra", true);
    double ms = watch.ms();
    double cpu = watch.cpu_ms();
    long peak = mv::bench::status_kb("VmHWM:");
    if (mv::bench::failed(on, "failed")) return 1;
    double mb = static_cast<double>(peak - before) / 1000.0;
    times.push_back(ms);
    cpus.push_back(cpu);
    peaks.push_back(mb);
    std::printf("round %d: %.1f ms (cpu %.1f), peak %.1f MB above the %.1f MB held before\n", r + 1, ms, cpu, mb,
                before / 1000.0);
  }
  auto mods = mv::read_enabled_mods(install);
  if (!mods || *mods != std::vector<std::string>{"base", "extra"}) {
    std::fprintf(stderr, "the mod was not turned on after its dependency\n");
    return 1;
  }
  using mv::bench::median;
  std::printf("median ms: %.1f (cpu %.1f; goal: below 2000)\n", median(times), median(cpus));
  std::printf("goal: below 200 MB\n");
  mv::bench::print_figure("peak MB", median(peaks), 1);
  return 0;
}
