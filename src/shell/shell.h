// The launcher's window: GTK 3 with a WebKitGTK view showing the embedded
// page from app://localhost, the command bridge, native dialogs, the opener,
// and the application handle the core works through.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/answer.h"
#include "core/app.h"
#include "shell/context.h"
#include "support/error.h"
#include "support/json_reader.h"

namespace mv {

struct ShellOptions {
  // The process's arguments, program path first, for the process restart.
  std::vector<std::string> argv;
  // Hand the view to WebKitWebDriver (test builds only; ignored otherwise).
  bool automation = false;
  // Set from MARROWVANE_STARTUP_PROBE: the wall-clock time (ns since the
  // epoch) at which the process was started; the shell then prints
  // "first paint: <seconds>" to standard error once the answer of `games`
  // has been painted. Used by bench/startup.
  long long startup_probe_ns = 0;
};

// Runs once on the main loop's thread, after the window exists and before
// any command is served.
using SetupHook = std::function<Status(const App&)>;
// Serves the program's own commands (bare names).
using CommandHandler = std::function<Answer(const App&, std::string_view name, const json::Value& args)>;

// Builds the window from the context, runs `setup`, then the main loop until
// the window closes or the program asks to exit. Returns the exit code; an
// error when the application cannot be built. A setup failure is printed to
// standard error and gives exit code 1.
Result<int> run_shell(AppContext context, ShellOptions options, SetupHook setup, CommandHandler handler);

}  // namespace mv
