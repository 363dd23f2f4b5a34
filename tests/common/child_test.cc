#include "common/child_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace mv::testing {

ChildTest::ChildTest(const std::string& test, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
  std::vector<char*> raw_env, raw_argv;
  for (auto& e : env_text) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  for (auto& a : args) raw_argv.push_back(a.data());
  raw_argv.push_back(nullptr);
  std::string out = (dir_.path() / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawn(&pid_, raw_argv[0], &actions, nullptr, raw_argv.data(), raw_env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildTest::~ChildTest() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void ChildTest::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  passed();
}

bool ChildTest::passed() {
  if (pid_ > 0) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string ChildTest::output() const {
  return read_text(dir_.path() / "output");
}

std::string child_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace mv::testing
