// The real program in a real window, for end-to-end tests: an X server of its
// own (Xvfb), a window manager (openbox) and WebKitWebDriver driving a test
// build of marrowvane-launcher, with every per-user folder in a temporary
// folder. Everything listens on 127.0.0.1 only.
//
// These tests share the machine with parallel builds and suites: every wait
// is on a condition, with a limit far above what a quiet machine needs, a
// session that fails to start is started again, and a wait that runs out
// says on standard error which step it was.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace mv::testing {

// `name` found on PATH, as the shell would.
std::optional<std::filesystem::path> find_program(const std::string& name);

// A child process that leads a process group of its own. When it goes, the
// whole group is ended (SIGTERM, then SIGKILL after a grace period) and
// reaped: the driver's launcher, its web processes and whatever they forked
// stay in that group, also once their parent is gone, since this process
// then adopts them (it makes itself their subreaper). Its standard output is
// dropped, and its standard error too unless LAUNCHER_E2E_VERBOSE is set.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// Starts Xvfb, with `env` added to its environment, on a display it picks
// itself; its name (":N"), or nothing.
std::optional<std::string> start_xvfb(std::unique_ptr<Child>& xvfb,
                                      const std::map<std::string, std::string>& env = {});

// The screen of X display `display` as the X server holds it: what the player
// sees, not a page painted afresh for the driver. Three bytes (red, green,
// blue) a pixel, rows from the top.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};
std::optional<ScreenImage> capture_screen(const std::string& display);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A WebDriver session over the driver's HTTP interface on 127.0.0.1.
class Driver {
 public:
  explicit Driver(int port);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // True once the driver answers its status, within `limit`.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(60));
  nlohmann::json post(const std::string& path, const nlohmann::json& body);
  nlohmann::json get(const std::string& path);
  // A session on `program`, started with the automation switch; tried again
  // (up to three times) when the driver could not start one.
  bool start(const std::string& program);
  const std::string& start_error() const { return start_error_; }
  // "/session/{id}", for the commands this class has no method for.
  const std::string& session() const { return session_; }

  nlohmann::json run(const std::string& script);
  // `script` ends by calling `done(value)`.
  nlohmann::json run_async(const std::string& script);
  nlohmann::json url();
  std::string screenshot_png();
  // Polls `script` (which returns a value) until it returns true, for at
  // most `limit`; gives up early when the session is gone. A wait that fails
  // prints the script and the driver's last answer on standard error.
  bool wait_for(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(90));

  // The player's input through WebDriver's own element commands (a real
  // click at the element's centre, real key presses), on the first element
  // `xpath` finds. False when there is none or the driver refuses (hidden,
  // covered, disabled) for longer than a busy machine could explain;
  // `input_error()` then says why.
  bool click(const std::string& xpath);
  // Empties the field with key presses, then types `text` into it.
  bool type(const std::string& xpath, const std::string& text);
  const std::string& input_error() const { return input_error_; }

 private:
  httplib::Client client_;
  std::string session_;
  std::string start_error_;
  std::string input_error_;

  // The element's reference, or nothing with the driver's refusal in `refusal`.
  std::optional<std::string> find_element(const std::string& xpath, nlohmann::json& refusal);
  bool element_command(const std::string& xpath, const std::string& command, const nlohmann::json& body);
};

// The whole set-up: a temporary home (config, data, cache, home, runtime and
// an empty applications folder), Xvfb, openbox and WebKitWebDriver with that
// environment plus `env` (which the launcher the driver starts inherits).
// `error()` says what could not start; `driver()` is ready otherwise.
//
// The environment names a session bus where nothing listens, so no library
// in the launcher or WebKit starts a bus of its own (libdbus and GIO
// otherwise fork to launch one), and carries a mark of this session: when
// the session goes, any process still carrying it (one that left its
// process group) is named on standard error and ended.
class WindowSession {
 public:
  explicit WindowSession(const std::map<std::string, std::string>& env = {});
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;
  const std::optional<std::string>& error() const { return error_; }
  const TempDir& home() const { return home_; }
  const std::map<std::string, std::string>& env() const { return env_; }
  Driver& driver() { return *driver_; }
  // The session's whole screen, read from its X server.
  std::optional<ScreenImage> capture() const { return capture_screen(env_.at("DISPLAY")); }

 private:
  TempDir home_;
  std::string mark_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> openbox_;
  std::unique_ptr<Child> webdriver_;
  std::unique_ptr<Driver> driver_;
  std::optional<std::string> error_;

  void end_leftovers();
};

// The environment variable that marks every process of a window session.
inline constexpr const char* kSessionMark = "MARROWVANE_TEST_SESSION";

// Why the window tests cannot run here (a missing tool), or nothing.
std::optional<std::string> window_tools_missing();

}  // namespace mv::testing
