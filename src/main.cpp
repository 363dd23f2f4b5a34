// The launcher's entry: answers `--version` alone, reads `--play`, builds the application context on a
// thread with a large stack, then hands the main thread to the window's loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "commands/setup.h"
#include "shell/command_line.h"
#include "shell/context.h"
#include "shell/shell.h"
#include "support/threads.h"
#include "support/version.h"

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

// The context is built on its own thread only for the larger stack; nothing
// else runs meanwhile.
std::optional<mv::AppContext> build_context_on_large_stack() {
  std::optional<mv::AppContext> context;
  auto built = mv::run_on_own_stack(
      [&context] {
        try {
          context = mv::build_context(mv::embedded_assets());
        } catch (...) {
          context.reset();
        }
      },
      kContextStackSize);
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  if (!context) {
    std::fputs("the application context failed during its creation\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  return context;
}

long long startup_probe() {
  const char* value = std::getenv("MARROWVANE_STARTUP_PROBE");
  return value ? std::atoll(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  std::vector<std::string> args(all.begin() + (argc > 0 ? 1 : 0), all.end());
  if (mv::wants_version(args)) {
    // No window, no network and no settings: the self-update of an older
    // launcher runs this to learn what it downloaded.
    std::printf("%.*s\n", static_cast<int>(mv::launcher_version().size()), mv::launcher_version().data());
    std::fflush(stdout);
    _exit(std::ferror(stdout) ? 1 : 0);
  }
  std::optional<std::string> play = mv::pending_play_id(args);

  mv::ShellOptions options;
  options.argv = all;
#ifdef LAUNCHER_TEST_BUILD
  options.automation = mv::wants_automation(args);
#endif
  options.startup_probe_ns = startup_probe();

  mv::AppContext context = *build_context_on_large_stack();
  auto code = mv::run_shell(
      std::move(context), std::move(options),
      [play](const mv::App& app) { return mv::setup(app, play); },
      [](const mv::App& app, std::string_view name, const mv::json::Value& args) {
        return mv::invoke(app, name, args);
      });
  if (!code) {
    std::fprintf(stderr, "the launcher failed to start: %s\n", code.error().text().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  // Workers and watchers are detached and may still hold the state's lock;
  // the process ends here without running destructors under them.
  std::fflush(nullptr);
  _exit(*code);
}
