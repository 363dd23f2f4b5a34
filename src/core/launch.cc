#include "core/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/events.h"
#include "core/jobs.h"
#include "core/refresh.h"
#include "support/platform.h"
#include "support/text.h"
#include "support/threads.h"

extern char** environ;

namespace mv {
namespace fs = std::filesystem;
namespace {

// The thread that only reaps an unwatched child needs little stack.
constexpr size_t kReaperStackSize = 256 * 1024;

// The file actions and attributes of a child: its standard streams,
// nothing else inherited, default signal handling and an empty signal mask
// whatever the launcher set for itself, and a session of its own when asked.
class SpawnSetup {
 public:
  explicit SpawnSetup(const ChildSpec& spec) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    ok_ = spec.working_dir.empty() ||
          posix_spawn_file_actions_addchdir_np(&actions_, spec.working_dir.c_str()) == 0;
    if (!spec.inherit_streams) {
      ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            (spec.stdout_fd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, spec.stdout_fd, 1) == 0
                                 : posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0) &&
            posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
    }
    ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; sig++) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (spec.new_session ? POSIX_SPAWN_SETSID : 0);
    ok_ = ok_ && posix_spawnattr_setsigmask(&attr_, &mask) == 0 && posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// The launcher's environment without the variables named.
std::vector<char*> environment_without(const std::vector<std::string>& names) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool dropped = false;
    for (const auto& name : names) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') dropped = true;
    }
    if (!dropped) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

std::string failed_exit_message(const ProcessEnd& end) {
  return fmt::format("The game stopped with an error ({}); its log is in logs/halvory.log", process_end_text(end));
}

void watch_body(pid_t pid, const App& app, size_t index) {
  auto end = wait_process(pid);
  // Read from disk without the lock; the game shows as running until the
  // facts are stored and the job cleared in one hold.
  refresh_game_unlocked(*app, index, [&](Launcher& launcher) {
    auto& job = launcher.games.at(index).job;
    if (job && job->kind == JobKind::Playing) job.reset();
    emit_game_changed(*app, launcher, index);
    if (!end) return;
    if (end->failed()) {
      // A `--play` run whose game failed stays open, so the player sees why;
      // the flag must not end the launcher after some later game either.
      launcher.quit_after_game = false;
      show_toast(*app, failed_exit_message(*end), true);
    } else if (launcher.quit_after_game) {
      app->request_exit(0);
    }
  });
}

// What escaped the watch: the game's end is reported as failed, and the
// launcher stays open whatever `--play` asked.
void report_broken_watch(const App& app, size_t index, const std::string& what) {
  try {
    auto launcher = lock_launcher(*app);
    auto& job = launcher->games.at(index).job;
    if (job && job->kind == JobKind::Playing) job.reset();
    launcher->quit_after_game = false;
    emit_game_changed(*app, *launcher, index);
    show_toast(*app, std::string(failure_verb(JobKind::Playing)) + ": " + what, true);
  } catch (...) {
    // Nothing more can be told; the thread ends, the program goes on.
  }
}

void watch_game(pid_t pid, const App& app, size_t index) {
  try {
    watch_body(pid, app, index);
  } catch (const std::exception& e) {
    report_broken_watch(app, index, e.what());
  } catch (...) {
    report_broken_watch(app, index, "unexpected error");
  }
}

void apply_on_launch(AppHandle& app, OnLaunch choice) {
  switch (choice) {
    case OnLaunch::Minimize:
      if (app.main_window_exists()) app.minimize_main_window();
      break;
    case OnLaunch::KeepOpen:
      break;
    case OnLaunch::Close:
      app.request_exit(0);
      break;
  }
}

}  // namespace

// `dir` joined with the executable name of `name` for this platform. The file
// need not exist.
static fs::path exe_path(const fs::path& dir, std::string_view name) { return dir / exe_name(name); }

Result<ProcessCommand> exe_command(const fs::path& dir, std::string_view name) {
  fs::path program = exe_path(dir, name);
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return fail("{} is missing; verify the game", path_text(program));
  return ProcessCommand{program, dir};
}

Result<pid_t> start_process(const ProcessCommand& command) {
  ChildSpec spec;
  spec.program = command.program;
  spec.working_dir = command.working_dir;
  return start_child(spec);
}

Result<pid_t> start_child(const ChildSpec& spec) {
  SpawnSetup setup(spec);
  if (!setup.ok()) return fail_errno(ENOMEM);
  std::vector<std::string> args = spec.argv;
  if (args.empty()) args.push_back(spec.program.native());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> env = environment_without(spec.unset_env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, spec.program.c_str(), setup.actions(), setup.attr(), argv.data(), env.data());
  if (rc != 0) return fail_errno(rc);
  return pid;
}

Status start_unwatched(const ProcessCommand& command) {
  auto pid = start_process(command);
  if (!pid) return fail(pid.error());
  pid_t child = *pid;
  // Should no thread start, the child is still running and stays a zombie
  // after it ends; that is all the harm there is.
  (void)spawn_detached([child] { (void)wait_process(child); }, kReaperStackSize);
  return {};
}

Result<ProcessEnd> wait_process(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  if (WIFSIGNALED(status)) return ProcessEnd{true, WTERMSIG(status)};
  return ProcessEnd{false, WEXITSTATUS(status)};
}

std::string exit_code_text(uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::string process_end_text(const ProcessEnd& end) {
  if (end.signalled) return fmt::format("signal {}", end.value);
  return exit_code_text(static_cast<uint32_t>(end.value));
}

Status launch_game(const App& app, Launcher& launcher, size_t index) {
  Game& game = launcher.games.at(index);
  if (!game.installed || !game.engine) return fail("not installed");
  auto command = exe_command(game.installed->dir, game.engine->exe);
  if (!command) return fail(command.error());
  auto pid = start_process(*command);
  if (!pid) return fail(pid.error().wrap("cannot start the game"));

  // The job runner records the Playing job, but its start_job and run_job do
  // not fit a game: the game already runs, so a watcher that cannot start
  // cannot be taken back (the game would show as running for ever), and a
  // game's end is not a job's end: no toast on a clean exit, its own text on
  // a failed one, and the --play exit. So the watcher is a thread of its own.
  (void)begin_job(launcher, app, index, JobKind::Playing, "Playing", false);
  apply_on_launch(*app, launcher.settings.on_launch);
  pid_t child = *pid;
  spawn_detached_or_abort([child, app, index] { watch_game(child, app, index); });
  return {};
}

void launch_pending_play(const App& app, Launcher& launcher, size_t index) {
  launcher.quit_after_game = true;
  auto started = launch_game(app, launcher, index);
  if (!started) {
    launcher.quit_after_game = false;
    show_toast(*app, "The game failed: " + started.error().text(), true);
  }
}

}  // namespace mv
