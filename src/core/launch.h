// Starting an installed game's engine, marking the game as played, and
// watching the process on a thread of its own until it ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/model.h"
#include "support/error.h"

namespace mv {

// What to start: `program`, with no arguments, in `working_dir`, with its
// standard streams on /dev/null, none of the launcher's other descriptors,
// and the launcher's environment.
struct ProcessCommand {
  std::filesystem::path program;
  std::filesystem::path working_dir;
};

// The process for `dir` joined with the executable name of `name` for this
// platform, started in `dir`; fails with
// "{path} is missing; verify the game" when the path cannot be examined
// (links followed). Any kind of entry passes.
Result<ProcessCommand> exe_command(const std::filesystem::path& dir, std::string_view name);

// Starts the process in a session of its own and returns its pid; the caller
// must wait for it. Fails with the system's error alone.
Result<pid_t> start_process(const ProcessCommand& command);

// Any child of the launcher: `argv` (program path first) run from `program`
// with none of the launcher's descriptors beyond the three standard streams,
// default signal handling and an empty signal mask.
struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> argv;  // empty: the program path alone
  std::filesystem::path working_dir;  // empty: the launcher's own
  // Keep the launcher's standard streams; otherwise each is /dev/null,
  // except standard output when `stdout_fd` names a descriptor.
  bool inherit_streams = false;
  int stdout_fd = -1;
  bool new_session = true;
  // Environment variables the child does not get.
  std::vector<std::string> unset_env;
};
// Returns the pid; the caller waits for it (or leaves it, as a restart does).
Result<pid_t> start_child(const ChildSpec& spec);

// Starts a process nobody watches (the mod manager): a small thread reaps it
// when it ends, so no zombie is left behind.
Status start_unwatched(const ProcessCommand& command);

// How a waited-for process ended.
struct ProcessEnd {
  bool signalled = false;
  int value = 0;  // the exit code, or the signal number
  bool failed() const { return signalled || value != 0; }
};

// Waits for that one pid (never for other children). Fails with the system's
// error.
Result<ProcessEnd> wait_process(pid_t pid);

// "exit code: 3" (bit 31 set: "exit code: 0xc0000005"), or "signal 9".
std::string exit_code_text(uint32_t code);
std::string process_end_text(const ProcessEnd& end);

// Starts the game at `index`: its engine executable in its install folder.
// The caller holds the Launcher lock and has decided the game may start.
// On success the game carries the Playing job, game-changed is sent, the
// player's on-launch choice is applied and a watcher thread waits for the
// game. Refusals, after which nothing has changed: "not installed" (no
// install or no engine), "{path} is missing; verify the game", and
// "cannot start the game: {system error}".
Status launch_game(const App& app, Launcher& launcher, size_t index);

// The pending `--play` launch, for the release check once it has decided the
// game may start (status installed), under the Launcher lock: sets
// `quit_after_game` and calls launch_game. A refusal clears the flag again
// and shows the error toast "The game failed: {chain}".
void launch_pending_play(const App& app, Launcher& launcher, size_t index);

}  // namespace mv
