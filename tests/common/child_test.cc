/*
 * Runs one test of this binary in a child by starting /proc/self/exe with a gtest filter, its
 * output going to a file in a temporary folder. passed reaps the child and sets pid_ to -1, so
 * later calls, kill and the destructor reread only status_.
 */
#include "common/child_test.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/spawn.h"

namespace mv::testing {

ChildTest::ChildTest(const std::string& test, const std::map<std::string, std::string>& env) {
  pid_ = spawn_program({"/proc/self/exe", "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, env,
                       (dir_.path() / "output").string(), ChildStderr::WithStdout);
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
    // Waiting is retried whenever a signal interrupts it.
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
