// What every benchmark does around the work it times: reading its command
// line, writing its fixture files, clocks, medians, the process's memory,
// and the figure lines the bench/ scripts parse. Each program is one file,
// so this is a header.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/error.h"
#include "support/files.h"

namespace mv::bench {

// False, having printed "usage: <program> <usage>", unless the program got
// from `least` to `most` arguments.
inline bool arguments_fit(int argc, char** argv, int least, int most, const char* usage) {
  if (argc - 1 >= least && argc - 1 <= most) return true;
  std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
  return false;
}

// The whole number in argv[at], or `absent` when the command line stops
// before it.
inline int number_argument(int argc, char** argv, int at, int absent) {
  return argc > at ? std::atoi(argv[at]) : absent;
}

// True, having said why on stderr ("<what>: <error>"), when `result` failed.
template <class T>
bool failed(const Result<T>& result, std::string_view what) {
  if (result) return false;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), result.error().text().c_str());
  return true;
}

// The folder a benchmark builds its fixture in: the one named first on the
// command line, kept afterwards for a look, or else a folder of its own in
// the temporary folder, removed at the end. Either starts empty, so nothing
// left from an earlier run changes what this one measures.
class WorkFolder {
 public:
  WorkFolder(int argc, char** argv, std::string_view name)
      : keep_(argc > 1 && argv[1][0] != 0),
        path_(keep_ ? std::filesystem::path(argv[1])
                    : std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid())) {
    std::filesystem::remove_all(path_);
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!keep_) std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  bool keep_;
  std::filesystem::path path_;
};

// Writes a fixture file, making its folder first; false, having said why on
// stderr, when it cannot.
inline bool write_fixture(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  return !failed(write_file_atomic(path, text), "cannot write " + path.string());
}

// The process's CPU time. On a busy machine the wall time mostly measures
// the other processes, so the benchmarks that print one print both.
inline double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and CPU time since it was made. The CPU clock is read outside the
// wall-clock span on both ends, so the wall time holds only the timed work.
class Stopwatch {
 public:
  double seconds() const { return std::chrono::duration<double>(Clock::now() - wall_).count(); }
  double ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - wall_).count(); }
  double cpu_ms() const { return bench::cpu_ms() - cpu_; }

 private:
  using Clock = std::chrono::steady_clock;
  double cpu_ = bench::cpu_ms();
  Clock::time_point wall_ = Clock::now();
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The process's peak resident size so far, in KiB.
inline long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in kB; -1 when absent.
inline long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

// Starts a new high-water mark ("VmHWM:") at the present resident size.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Prints a figure line, "<label>: <value>[ <unit>]", and flushes it, so a
// script reading the program's output sees each round as it ends. A
// benchmark's last line is such a figure; the bench/ scripts parse it.
inline void print_figure(std::string_view label, double value, int decimals, std::string_view unit = {}) {
  std::fputs(fmt::format("{}: {:.{}f}{}{}\n", label, value, decimals, unit.empty() ? "" : " ", unit).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace mv::bench
