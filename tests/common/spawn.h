// Starting a program for a test: this process's environment with a few
// variables changed, its standard output kept in a file.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace mv::testing {

enum class ChildStderr { Inherited, WithStdout };
// OwnGroup: the child leads a new process group (its pid is the group's id),
// so it can be ended together with everything it starts.
enum class ChildGroup { Inherited, OwnGroup };

// Starts `argv` (argv[0] a path) with this process's environment plus
// `env_overrides`; its standard output goes to `stdout_path` (created or
// emptied). The child's pid, or -1 when it could not be started.
pid_t spawn_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
                    const std::string& stdout_path, ChildStderr stderr_to,
                    ChildGroup group = ChildGroup::Inherited);

}  // namespace mv::testing
