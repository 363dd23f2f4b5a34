#include "common/window_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/spawn.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mv::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The driver's answer names a session that is gone: no later command can succeed.
bool session_lost(const json& value) {
  return value.is_object() && value.contains("error") && value["error"].is_string() &&
         (value["error"] == "invalid session id" || value["error"] == "no answer from the driver");
}

// Refusals that a page still settling explains: the element is about to appear
// or to become usable.
bool worth_retrying(const json& value) {
  if (!value.is_object() || !value.contains("error") || !value["error"].is_string()) return false;
  const std::string error = value["error"];
  return error == "no such element" || error == "element not interactable" || error == "stale element reference" ||
         error == "element click intercepted";
}

bool is_bare_unknown_error(const json& value) {
  return value.is_object() && value.value("error", json()) == "unknown error" &&
         value.value("message", json("")) == "";
}

// A step of the window's set-up or of a test that ran out of time, for the log.
void report(const std::string& text) { std::cerr << "window session: " << text << std::endl; }

std::string fmt_attempt(int attempt, const std::string& text) {
  return "attempt " + std::to_string(attempt) + ": " + text;
}

// Reaps what of process group `group` is this process's child; true once no
// process of the group is left (a zombie another process has not reaped yet
// still counts).
bool group_gone(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return kill(-group, 0) == -1 && errno == ESRCH;
}

bool wait_group_gone(pid_t group, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!group_gone(group)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A mark no other session, in this run or a parallel one, carries.
std::string unique_mark() {
  std::random_device device;
  std::ostringstream mark;
  mark << getpid() << '-' << std::hex << device() << device();
  return mark.str();
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides) {
  // A process whose parent ends is handed to the nearest subreaper: to this
  // process rather than to the machine's first process, which may reap
  // nothing. So the group's orphans are this process's to reap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Quiet children: their output is not the test's.
  pid_ = spawn_program(argv, env_overrides, "/dev/null",
                       std::getenv("LAUNCHER_E2E_VERBOSE") ? ChildStderr::Inherited : ChildStderr::WithStdout,
                       ChildGroup::OwnGroup);
}

Child::~Child() {
  if (pid_ <= 0) return;
  // The group, not the program alone: what it started (the launcher, its web
  // processes, a fork a library made) would otherwise outlive the test.
  kill(-pid_, SIGTERM);
  if (wait_group_gone(pid_, 5s)) return;
  kill(-pid_, SIGKILL);
  if (!wait_group_gone(pid_, 60s)) report("process group " + std::to_string(pid_) + " is still there after SIGKILL");
}

// Xvfb picks a free display itself and writes its number to a pipe.
std::optional<std::string> start_xvfb(std::unique_ptr<Child>& xvfb, const std::map<std::string, std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  xvfb = std::make_unique<Child>(
      std::vector<std::string>{find_program("Xvfb")->string(), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1600x1000x24", "-nolisten", "tcp"},
      env);
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // Xvfb can take long to start on a loaded machine.
  while (poll(&pfd, 1, 60000) > 0) {
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, n);
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

namespace {

// The bits of `mask` as a byte: where they start and how wide they are.
struct Channel {
  int shift = 0;
  unsigned long max = 0;
  explicit Channel(unsigned long mask) {
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    max = mask;
  }
  unsigned char of(unsigned long pixel) const {
    return max ? static_cast<unsigned char>(((pixel >> shift) & max) * 255 / max) : 0;
  }
};

}  // namespace

std::optional<ScreenImage> capture_screen(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(display, root, &attributes)) {
    image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  std::optional<ScreenImage> screen;
  if (image) {
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    screen.emplace();
    screen->width = image->width;
    screen->height = image->height;
    screen->rgb.reserve(static_cast<size_t>(image->width) * image->height * 3);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        screen->rgb.insert(screen->rgb.end(), {red.of(pixel), green.of(pixel), blue.of(pixel)});
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return screen;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

Driver::Driver(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120, 0);
    client_.set_connection_timeout(5, 0);
  }

bool Driver::wait_ready(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  do {
    if (auto r = client_.Get("/status"); r && r->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < deadline);
  return false;
}

json Driver::post(const std::string& path, const json& body) {
    auto r = client_.Post(path, body.dump(), "application/json");
    if (!r) return json{{"error", "no answer from the driver"}};
    auto value = json::parse(r->body, nullptr, false);
    return value.is_discarded() ? json{{"error", r->body}} : value["value"];
  }

json Driver::get(const std::string& path) {
    auto r = client_.Get(path);
    if (!r) return json{{"error", "no answer from the driver"}};
    auto value = json::parse(r->body, nullptr, false);
    return value.is_discarded() ? json{{"error", r->body}} : value["value"];
  }

bool Driver::start(const std::string& program) {
  json options;
  options["binary"] = program;
  options["args"] = json::array({"--automation"});
  json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = options;
  start_error_.clear();
  // Under load the program can start too slowly for the driver, which then
  // gives up on that session; another try usually goes through.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    json value = post("/session", caps);
    if (value.is_object() && value.contains("sessionId") && value["sessionId"].is_string()) {
      session_ = "/session/" + value["sessionId"].get<std::string>();
      // A script that waits for animation frames can take far longer than
      // the driver's default 30 s when the machine is busy.
      json set = post(session_ + "/timeouts", {{"script", 180000}});
      if (!set.is_null()) report("the script time-out stays the driver's: " + set.dump());
      return true;
    }
    start_error_ += (start_error_.empty() ? "" : "; ") + fmt_attempt(attempt, value.dump());
    report("starting a session on " + program + ", " + fmt_attempt(attempt, value.dump()));
    std::this_thread::sleep_for(2s);
  }
  return false;
}
json Driver::run(const std::string& script) {
    return post(session_ + "/execute/sync", {{"script", script}, {"args", json::array()}});
  }

json Driver::run_async(const std::string& script) {
    return post(session_ + "/execute/async",
                {{"script", "const done = arguments[arguments.length - 1];\n" + script}, {"args", json::array()}});
  }
json Driver::url() { return get(session_ + "/url"); }

std::string Driver::screenshot_png() {
    json value = get(session_ + "/screenshot");
    return value.is_string() ? base64_decode(value.get<std::string>()) : std::string();
  }

bool Driver::wait_for(const std::string& script, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  json value;
  do {
    value = run(script);
    if (value.is_boolean() && value.get<bool>()) return true;
    if (session_lost(value)) break;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < deadline);
  report("waited " + std::to_string(limit.count()) + " s for: " + script + "\n  last answer: " + value.dump());
  return false;
}

std::optional<std::string> Driver::find_element(const std::string& xpath, json& refusal) {
  json value = post(session_ + "/element", {{"using", "xpath"}, {"value", xpath}});
  // The W3C name of an element reference.
  const char* key = "element-6066-11e4-a52e-4f735466cecf";
  if (!value.is_object() || !value.contains(key)) {
    input_error_ = xpath + ": " + value.dump();
    refusal = value;
    return std::nullopt;
  }
  return value[key].get<std::string>();
}

bool Driver::element_command(const std::string& xpath, const std::string& command, const json& body) {
  // A page that is still settling (an element about to appear, a panel
  // fading in) refuses for a moment; only a refusal that lasts counts.
  const auto deadline = Clock::now() + 30s;
  int hiccups = 0;
  while (true) {
    json refusal;
    if (auto id = find_element(xpath, refusal)) {
      refusal = post(session_ + "/element/" + *id + "/" + command, body);
      if (refusal.is_null()) return true;
      input_error_ = xpath + " " + command + ": " + refusal.dump();
    }
    // Under load WebKitWebDriver now and then answers a bare "unknown error"
    // with the page left as it was; a few more tries ride it out, and a
    // refusal that keeps coming still fails the step.
    const bool driver_hiccup = is_bare_unknown_error(refusal) && ++hiccups <= 5;
    if ((!worth_retrying(refusal) && !driver_hiccup) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(driver_hiccup ? 500ms : 200ms);
  }
  report(input_error_);
  return false;
}

bool Driver::click(const std::string& xpath) { return element_command(xpath, "click", json::object()); }

bool Driver::type(const std::string& xpath, const std::string& text) {
  // Control+A (the driver lets the modifier go when the command ends), then
  // Backspace: the field empties through key presses, so the page hears an
  // input event as it would from a player (the driver's own clear command
  // sends none in WebKitGTK).
  return element_command(xpath, "value", {{"text", "\uE009a"}}) &&
         element_command(xpath, "value", {{"text", "\uE003" + text}});
}

Driver::~Driver() {
    if (!session_.empty()) client_.Delete(session_);
  }


std::optional<std::string> window_tools_missing() {
  for (const char* tool : {"Xvfb", "openbox", "WebKitWebDriver"}) {
    if (!find_program(tool)) return std::string(tool) + " is not installed (scripts/setup installs it)";
  }
  return std::nullopt;
}

WindowSession::WindowSession(const std::map<std::string, std::string>& env) : mark_(unique_mark()) {
  for (const char* dir : {"config", "data", "cache", "home", "runtime", "no-apps"}) fs::create_directories(home_ / dir);
  fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const std::map<std::string, std::string> mark = {{kSessionMark, mark_}};
  std::optional<std::string> display;
  for (int attempt = 1; attempt <= 3 && !display; ++attempt) {
    display = start_xvfb(xvfb_, mark);
    if (!display) report(fmt_attempt(attempt, "Xvfb did not report a display"));
  }
  if (!display) {
    error_ = "Xvfb did not report a display (three tries)";
    return;
  }
  env_ = {
      {"DISPLAY", *display},
      {"HOME", (home_ / "home").string()},
      {"XDG_CONFIG_HOME", (home_ / "config").string()},
      {"XDG_DATA_HOME", (home_ / "data").string()},
      {"XDG_CACHE_HOME", (home_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
      {"NO_AT_BRIDGE", "1"},
      // No desktop files: no program opens a folder, so the opener fails.
      {"XDG_DATA_DIRS", (home_ / "no-apps").string()},
      {"GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas"},
      // A bus address nothing listens on: connecting fails at once, where
      // no address would have libdbus and GIO fork to launch a bus (a fork
      // of a sanitizer build can hang before it execs, and the bus would
      // outlive the session).
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus").string()},
  };
  env_.insert(mark.begin(), mark.end());
  for (const auto& [k, v] : env) env_[k] = v;
  openbox_ = std::make_unique<Child>(std::vector<std::string>{find_program("openbox")->string()}, env_);
  if (!openbox_->started()) {
    error_ = "openbox did not start";
    return;
  }
  // The port was free a moment ago; another process may take it before the
  // driver does, so a driver that never answers is started again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    int port = free_port();
    driver_.reset();
    webdriver_ = std::make_unique<Child>(
        std::vector<std::string>{find_program("WebKitWebDriver")->string(), "--port=" + std::to_string(port),
                                 "--host=127.0.0.1"},
        env_);
    if (!webdriver_->started()) {
      error_ = "WebKitWebDriver did not start";
      return;
    }
    driver_ = std::make_unique<Driver>(port);
    if (driver_->wait_ready()) return;
    report(fmt_attempt(attempt, "WebKitWebDriver did not answer on port " + std::to_string(port)));
  }
  error_ = "WebKitWebDriver did not answer (three tries)";
}

WindowSession::~WindowSession() {
  // The driver first, so the launcher closes while its X server still runs.
  driver_.reset();
  webdriver_.reset();
  openbox_.reset();
  xvfb_.reset();
  end_leftovers();
}

// A process that made a group or session of its own escaped the group ends;
// it still carries the session's mark.
void WindowSession::end_leftovers() {
  const fs::path out = home_ / "leftovers.txt";
  const std::string sweep = LAUNCHER_SOURCE_DIR "/scripts/leftovers";
  pid_t pid = spawn_program({"/bin/bash", sweep, std::string(kSessionMark) + "=" + mark_}, {}, out.string(),
                            ChildStderr::WithStdout);
  if (pid <= 0) return report("cannot look for processes the session left");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::istringstream lines(read_text(out));
  for (std::string line; std::getline(lines, line);) report(line);
  // The sweep ended it, so the run's own sweep would not see it: the test
  // that left a launcher running fails here.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    ADD_FAILURE() << "the window session left the project's own program running";
  }
}

}  // namespace mv::testing
