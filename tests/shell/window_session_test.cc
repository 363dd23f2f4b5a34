// The window session's own parts: the programs it starts end with everything
// they started, so no launcher, web process or helper of a test outlives it.
#include "common/window_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/spawn.h"
#include "common/temp_dir.h"
#include "shell/window_test.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// A process that is there and not a zombie.
bool running(pid_t pid) {
  std::error_code ec;
  if (!fs::exists(fs::path("/proc") / std::to_string(pid), ec)) return false;
  std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The pid the program wrote to `file` once it started its own child.
pid_t pid_written(const fs::path& file) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      std::string text = read_text(file);
      if (text.ends_with('\n')) return std::stoi(text);
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// Programs that leave a child which ignores SIGTERM (as `sleep` inherits the
// ignored signal): under a parent that ignores it too and waits, and under a
// parent that is already gone, as the launcher is once the driver that
// started it has ended.
struct Stubborn {
  const char* what;
  const char* script;
};
const Stubborn kStubborn[] = {
    {"a waiting parent that ignores SIGTERM", "trap '' TERM; sleep 1000 & echo $! > \"$1\"; wait"},
    {"a parent already gone", "(trap '' TERM; exec sleep 1000) & echo $! > \"$1\""},
};

TEST(WindowSessionChild, EndsEveryProcessOfItsProgramsGroup) {
  for (const Stubborn& program : kStubborn) {
    SCOPED_TRACE(program.what);
    TempDir dir;
    pid_t leader = -1, grandchild = -1;
    {
      testing::Child child({"/bin/sh", "-c", program.script, "sh", (dir / "pid").string()}, {});
      ASSERT_TRUE(child.started());
      leader = child.pid();
      grandchild = pid_written(dir / "pid");
      ASSERT_GT(grandchild, 0) << "the program never started its child";
      EXPECT_EQ(getpgid(leader), leader) << "the program does not lead a group of its own";
      EXPECT_EQ(getpgid(grandchild), leader);
    }
    EXPECT_FALSE(running(grandchild)) << "the program's child outlived it";
    EXPECT_EQ(kill(-leader, 0), -1) << "a process of the group is left";
    EXPECT_EQ(errno, ESRCH);
    if (running(grandchild)) kill(grandchild, SIGKILL);
  }
}

using WindowSessionEnv = WindowTest;

// Without a session bus address, GIO and libdbus run dbus-launch to start a
// bus (forking the launcher or a web process to do so); the session's
// address, where nothing listens, makes them fail to connect instead. The
// dbus-launch first on the session's PATH records every call.
TEST_F(WindowSessionEnv, NothingInTheWindowLaunchesABusOfItsOwn) {
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  TempDir bin;
  testing::write_text(bin / "dbus-launch", "#!/bin/sh\necho \"$*\" >> \"$0.asked\"\nexit 1\n");
  fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
  {
    testing::WindowSession session({{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
    ASSERT_FALSE(session.error()) << *session.error();
    testing::Driver& driver = session.driver();
    ASSERT_TRUE(driver.start(program)) << driver.start_error();
    EXPECT_TRUE(driver.wait_for("return !!document.body && document.body.innerText.includes('Ostrel')"))
        << "the page never showed the game";
  }
  std::error_code ec;
  EXPECT_FALSE(fs::exists(bin / "dbus-launch.asked", ec))
      << "dbus-launch ran: " << read_text(bin / "dbus-launch.asked");
}

// A process of the session that left the process groups of the session's
// programs (as the launcher's check of a downloaded update runs in a session
// of its own) still carries the session's mark, and goes with the session.
// When it is one of the project's own programs, the test that left it fails.
TEST_F(WindowSessionEnv, EndsAProcessThatLeftItsProgramsGroups) {
  struct Escape {
    const char* name;  // the process's argv[0]
    bool fails;
  };
  for (const Escape& escape : {Escape{"sleep", false}, Escape{"marrowvane-launcher-stray", true}}) {
    SCOPED_TRACE(escape.name);
    TempDir dir;
    std::optional<testing::WindowSession> session;
    session.emplace();
    ASSERT_FALSE(session->error()) << *session->error();
    const std::string mark = session->env().at(testing::kSessionMark);
    pid_t starter = testing::spawn_program(
        {"/usr/bin/setsid", "/bin/bash", "-c", "trap '' TERM; (exec -a \"$2\" sleep 1000) & echo $! > \"$1\"",
         "bash", (dir / "pid").string(), escape.name},
        {{testing::kSessionMark, mark}}, "/dev/null", testing::ChildStderr::WithStdout);
    ASSERT_GT(starter, 0);
    pid_t escaped = pid_written(dir / "pid");
    waitpid(starter, nullptr, 0);
    ASSERT_GT(escaped, 0) << "the process never started";
    EXPECT_NE(getsid(escaped), getsid(0));
    EXPECT_TRUE(running(escaped));
    // The session's end, with what it reports held apart from this test's own.
    ::testing::TestPartResultArray reported;
    {
      ::testing::ScopedFakeTestPartResultReporter hold(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
      session.reset();
    }
    EXPECT_FALSE(running(escaped)) << "a process with the session's mark outlived the session";
    if (running(escaped)) kill(escaped, SIGKILL);
    ASSERT_EQ(reported.size(), escape.fails ? 1 : 0);
    if (escape.fails) {
      EXPECT_NE(std::string(reported.GetTestPartResult(0).message())
                    .find("the window session left the project's own program running"),
                std::string::npos)
          << reported.GetTestPartResult(0).message();
    }
  }
}

}  // namespace
}  // namespace mv
