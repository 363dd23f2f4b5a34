/*
 * Starts a program with posix_spawn for a test. The child's environment is this process's
 * environment merged with the overrides, which win on a clash. Its standard output is opened on a
 * file, standard error can join it, and the child can lead a process group of its own. The caller
 * gets the child's pid, or -1 when the spawn fails.
 */
#include "common/spawn.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace mv::testing {

pid_t spawn_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
                    const std::string& stdout_path, ChildStderr stderr_to, ChildGroup group) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // Entries without '=' are dropped, and the name ends at the first '=', so "A=b=c" gives A the
    // value "b=c".
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Since the map holds each name once, an override replaces the inherited value instead of adding
  // a second entry.
  for (const auto& [k, v] : env_overrides) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<std::string> args = argv;
  std::vector<char*> raw_env, raw_argv;
  // These pointers point into env_text and args, which stay unchanged until posix_spawn returns.
  for (auto& e : env_text) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  for (auto& a : args) raw_argv.push_back(a.data());
  raw_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so descriptor 2 becomes a copy of the file that
  // was just opened.
  if (stderr_to == ChildStderr::WithStdout) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (group == ChildGroup::OwnGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a usable path.
  if (posix_spawn(&pid, raw_argv[0], &actions, &attr, raw_argv.data(), raw_env.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace mv::testing
