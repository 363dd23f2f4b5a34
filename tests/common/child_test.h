// One test of the running test binary, run in a child process of its own,
// for tests that need two processes at once (two launchers side by side).
// The child's test is a DISABLED_ one, so an ordinary run leaves it out; the
// parent hands it its work in environment variables.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "common/temp_dir.h"

namespace mv::testing {

class ChildTest {
 public:
  // Starts `suite.DISABLED_name` (the full name as gtest prints it) with
  // `env` added to this process's environment.
  ChildTest(const std::string& test, const std::map<std::string, std::string>& env);
  ~ChildTest();  // kills a child still running
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the child's end; true when its test passed.
  bool passed();
  // Ends the child at once with SIGKILL, as a crash would, and waits for it.
  void kill();
  // What the child wrote (its gtest report), for a failure message.
  std::string output() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The value of an environment variable the parent set, or "".
std::string child_env(const char* name);

}  // namespace mv::testing
