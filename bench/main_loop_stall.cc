// Measures how long the launcher's main loop stalls while the mods commands
// run on it, as the window's command bridge runs them: removing a mod of
// 20,000 files, turning mods on and off with 500 installed, and reading the
// game's mods view and the repository view.
//
//   bench_main_loop_stall [work folder]
//
// A GLib main loop runs a timer every 10 ms that records how late each tick
// fires; the commands are invoked from the same loop through the command
// dispatch, and events go back to the loop as the shell sends them. Another
// thread stands for a running job: it takes the Launcher lock every 5 ms, so
// a command that holds the lock for long shows up too. Prints each command's
// longest run, then, last, "longest main-loop stall:
// T ms"; the goal is below 50 ms. A work folder named on the command line is
// kept.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "bench/installed_mods.h"
#include "commands/dispatch.h"
#include "formats/engine_settings.h"
#include "mods/mod_removal.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHugeFolders = 200;
constexpr size_t kHugeFilesPerFolder = 100;  // 20,000 files in all
constexpr gint64 kTickUs = 10'000;

bool write_plain(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Events reach the page from the main loop, in order, as the shell sends them.
class LoopApp : public mv::bench::BenchApp {
 public:
  using BenchApp::BenchApp;
  void emit(std::string_view, std::string payload) override {
    auto* boxed = new std::string(std::move(payload));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (void)static_cast<std::string*>(data)->size();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::string*>(data); });
  }
};

struct Stalls {
  gint64 last_tick = 0;
  gint64 longest_us = 0;
};

gboolean tick(gpointer data) {
  auto* s = static_cast<Stalls*>(data);
  gint64 now = g_get_monotonic_time();
  if (s->last_tick != 0) {
    gint64 late = now - s->last_tick - kTickUs;
    s->longest_us = std::max(s->longest_us, late);
  }
  s->last_tick = now;
  return G_SOURCE_CONTINUE;
}

// One step of the script, run from the main loop.
struct Step {
  std::string name;
  std::function<bool()> run;  // false ends the run with a failure
  int repeat = 1;
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  int done_of_step = 0;
  std::map<std::string, double> longest_ms;
  Stalls* stalls = nullptr;
  GMainLoop* loop = nullptr;
  bool failed = false;
};

gboolean run_step(gpointer data) {
  auto* script = static_cast<Script*>(data);
  if (script->next >= script->steps.size()) {
    g_main_loop_quit(script->loop);
    return G_SOURCE_REMOVE;
  }
  Step& step = script->steps[script->next];
  mv::bench::Stopwatch watch;
  bool ok = step.run();
  double ms = watch.ms();
  script->longest_ms[step.name] = std::max(script->longest_ms[step.name], ms);
  if (!ok) {
    script->failed = true;
    g_main_loop_quit(script->loop);
    return G_SOURCE_REMOVE;
  }
  if (++script->done_of_step >= step.repeat) {
    script->next++;
    script->done_of_step = 0;
  }
  return G_SOURCE_CONTINUE;
}

bool answered(const mv::App& app, std::string_view name, const std::string& args) {
  mv::Answer answer = mv::invoke(app, name, args);
  if (answer.kind != mv::Answer::Kind::Value) {
    std::fprintf(stderr, "%.*s failed: %s\n", int(name.size()), name.data(), answer.text.c_str());
    return false;
  }
  return true;
}

bool any_set_aside(const fs::path& mods) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(mods, ec)) {
    if (mv::is_set_aside_name(e.path().filename().string())) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  mv::bench::WorkFolder root(argc, argv, "bench-main-loop");
  fs::path install = root.path() / "library" / "Game";
  fs::path mods = install / "mods";
  auto launcher = mv::bench::installed_mods_launcher(install);
  if (!launcher) return 1;
  const std::string id = launcher->games[0].id;
  auto app = std::make_shared<LoopApp>(root.path());
  app->shared().launcher = std::move(*launcher);
  mv::App shared_app = app;

  // The mod to remove: 20,000 small files in 200 folders (made fresh for
  // each of the rounds).
  auto make_huge = [&](const std::string& huge) {
    std::string manifest = fmt::format("(id: \"{}\", name: \"Huge\", version: \"1.0.0\")", huge);
    if (!mv::bench::write_fixture(mods / huge / "mod.ron", manifest)) return false;
    for (size_t d = 0; d < kHugeFolders; d++) {
      fs::path folder = mods / huge / "textures" / fmt::format("{:03}", d);
      fs::create_directories(folder);
      for (size_t f = 0; f < kHugeFilesPerFolder; f++) {
        if (!write_plain(folder / fmt::format("{:03}.dds", f), "texture")) return false;
      }
    }
    return true;
  };
  constexpr int kRounds = 3;
  for (int r = 0; r < kRounds; r++) {
    if (!make_huge(fmt::format("huge-{}", r))) return 1;
  }
  std::printf("installed: %zu mods and %d of %zu files each; repository: %zu mods\n", mv::bench::kInstalledMods,
              kRounds, kHugeFolders * kHugeFilesPerFolder, mv::bench::kIndexMods);

  auto args = [&](const std::string& extra) { return fmt::format(R"({{"id": "{}"{}}})", id, extra); };
  Script script;
  for (int r = 0; r < kRounds; r++) {
    std::string huge = fmt::format("huge-{}", r);
    script.steps.push_back({"uninstall_mod (20,000 files)",
                            [&, huge] { return answered(shared_app, "uninstall_mod", args(fmt::format(R"(, "modId": "{}")", huge))); }});
    // While the files go, the page reads the views again and the player
    // turns mods on and off.
    script.steps.push_back({"game_mods", [&] { return answered(shared_app, "game_mods", args("")); }, 3});
    script.steps.push_back({"repository_mods", [&] { return answered(shared_app, "repository_mods", "{}"); }, 3});
    script.steps.push_back({"set_mod_enabled on", [&, r] {
                              return answered(shared_app, "set_mod_enabled",
                                              args(fmt::format(R"(, "modId": "{}", "enabled": true)",
                                                               mv::bench::installed_mod_id(r * 3 + 1))));
                            }, 1});
    script.steps.push_back({"set_mod_enabled off", [&, r] {
                              return answered(shared_app, "set_mod_enabled",
                                              args(fmt::format(R"(, "modId": "{}", "enabled": false)",
                                                               mv::bench::installed_mod_id(r * 3 + 1))));
                            }, 1});
    script.steps.push_back({"game_mods", [&] { return answered(shared_app, "game_mods", args("")); }, 3});
  }
  // Until the last removal's files are gone.
  script.steps.push_back({"waiting for the deletions", [&] { return true; }, 1});

  // A job's thread, reporting progress: it takes the lock every 5 ms.
  std::atomic<bool> stop{false};
  std::thread job([&] {
    while (!stop) {
      { auto held = mv::lock_launcher(*app); }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Stalls stalls;
  script.stalls = &stalls;
  script.loop = loop;
  g_timeout_add(10, tick, &stalls);
  // Steps 40 ms apart: the page's calls come one after another, not in a burst.
  g_timeout_add(40, run_step, &script);
  g_main_loop_run(loop);
  // The deletions end on their own threads; the loop keeps ticking meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (any_set_aside(mods) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  for (int i = 0; i < 20; i++) g_main_context_iteration(nullptr, TRUE);
  stop = true;
  job.join();
  g_main_loop_unref(loop);

  if (script.failed) return 1;
  if (any_set_aside(mods)) {
    std::fprintf(stderr, "the removed mods' files were not deleted\n");
    return 1;
  }
  for (const auto& [name, ms] : script.longest_ms) std::printf("%s: longest %.1f ms\n", name.c_str(), ms);
  auto on = mv::read_enabled_mods(install);
  if (!on || std::find(on->begin(), on->end(), "huge-0") != on->end()) {
    std::fprintf(stderr, "the settings file is not as the commands left it\n");
    return 1;
  }
  std::printf("goal: below 50 ms\n");
  mv::bench::print_figure("longest main-loop stall", static_cast<double>(stalls.longest_us) / 1000.0, 1, "ms");
  return 0;
}
