#include "shell/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(RestartArguments, DropThePlayRequestAndKeepTheRest) {
  using Args = std::vector<std::string>;
  struct Case {
    Args argv, expected;
  };
  const Case cases[] = {
      {{"/opt/launcher"}, {"/opt/launcher"}},
      {{"/opt/launcher", "--play", "ridge"}, {"/opt/launcher"}},
      {{"/opt/launcher", "--automation", "--play", "ridge"}, {"/opt/launcher", "--automation"}},
      {{"/opt/launcher", "--play"}, {"/opt/launcher"}},
      // The program's own path is never taken for the switch.
      {{"--play", "--automation"}, {"--play", "--automation"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(restart_arguments(c.argv), c.expected) << testing::PrintToString(c.argv);
}

}  // namespace
}  // namespace mv
