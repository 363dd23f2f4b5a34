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
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/engine_settings.h"
#include "mods/mods_list.h"
#include "support/files.h"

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

bool write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  auto written = mv::write_file_atomic(path, text);
  if (!written) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().text().c_str());
  return bool(written);
}

// A field of /proc/self/status, in kB.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  }
  return -1;
}

// Starts a new high-water mark at the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "settings-dense-bench";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::remove_all(root);
  fs::path install = root / "Ostrel";
  mv::Folders folders;
  folders.roaming_data = root / "data";
  folders.temp = root / "tmp";

  if (!write(install / "mods/base/mod.ron", "(id: \"base\", name: \"Base\", version: \"1.0.0\")\n") ||
      !write(install / "mods/extra/mod.ron",
             "(id: \"extra\", name: \"Extra\", version: \"1.0.0\", dependencies: [(id: \"base\")])\n")) {
    return 1;
  }
  std::string settings = dense_settings();
  const fs::path settings_file = mv::settings_ron_path(install);
  std::printf("settings: %zu bytes\n", settings.size());

  std::vector<double> times, cpus, peaks;
  for (int r = 0; r < rounds; r++) {
    if (!write(settings_file, settings)) return 1;
    reset_peak();
    long before = status_kb("VmRSS:");
    double cpu = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    auto on = mv::write_mods_list(install, folders, "extra", true);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu = cpu_ms() - cpu;
    long peak = status_kb("VmHWM:");
    if (!on) {
      std::fprintf(stderr, "failed: %s\n", on.error().text().c_str());
      return 1;
    }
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
  std::printf("median ms: %.1f (cpu %.1f; goal: below 2000)\n", median(times), median(cpus));
  std::printf("goal: below 200 MB\n");
  if (argc <= 1) fs::remove_all(root);
  std::printf("peak MB: %.1f\n", median(peaks));
  return 0;
}
