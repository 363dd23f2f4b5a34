#include "shell/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "releases/launcher_update.h"
#include "support/version.h"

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

TEST(VersionSwitch, OnlyAsTheSoleArgument) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(wants_version(Args{"--version"}));
  for (const Args& args : {Args{}, Args{"--version", "--play", "ridge"}, Args{"--play", "--version"},
                           Args{"--automation", "--version"}, Args{"--VERSION"}, Args{"--version="}, Args{"-v"}}) {
    EXPECT_FALSE(wants_version(args)) << testing::PrintToString(args);
  }
  // With `--play` it is a game id like any other.
  EXPECT_EQ(pending_play_id(Args{"--play", "--version"}), "--version");
}

#if defined(LAUNCHER_PROGRAM)
// The built programs answer with their own version at once, with no display
// to open a window on.
TEST(VersionSwitch, TheProgramSaysItsVersion) {
  auto said = program_version(LAUNCHER_PROGRAM, std::chrono::seconds(10));
  ASSERT_TRUE(said) << said.error().text();
  EXPECT_EQ(*said, launcher_version());
#if defined(LAUNCHER_NEXT_PROGRAM)
  auto next = program_version(LAUNCHER_NEXT_PROGRAM, std::chrono::seconds(10));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, LAUNCHER_NEXT_VERSION);
#endif
}
#endif

}  // namespace
}  // namespace mv
