// The real program in a real window: Xvfb, openbox and WebKitWebDriver drive
// marrowvane-launcher (a test build honours the driver's automation switch),
// with every per-user folder in a temporary folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "common/fake_app.h"
#include "shell/assets.h"
#include "shell/window.h"

extern char** environ;

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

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

// A child process, ended (SIGTERM, then SIGKILL) and reaped when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> raw_env, raw_argv;
    for (auto& e : env_text) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& a : args) raw_argv.push_back(a.data());
    raw_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Quiet children: their output is not the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (std::getenv("LAUNCHER_E2E_VERBOSE") == nullptr) {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawn(&pid_, raw_argv[0], &actions, nullptr, raw_argv.data(), raw_env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Xvfb picks a free display itself and writes its number to a pipe.
std::optional<std::string> start_xvfb(std::unique_ptr<Child>& xvfb) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  xvfb = std::make_unique<Child>(
      std::vector<std::string>{find_program("Xvfb")->string(), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1600x1000x24", "-nolisten", "tcp"},
      std::map<std::string, std::string>{});
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (poll(&pfd, 1, 20000) > 0) {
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

std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A WebDriver session over the driver's HTTP interface on 127.0.0.1.
class Driver {
 public:
  explicit Driver(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120, 0);
    client_.set_connection_timeout(5, 0);
  }

  bool wait_ready() {
    for (int i = 0; i < 100; ++i) {
      if (auto r = client_.Get("/status"); r && r->status == 200) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  json post(const std::string& path, const json& body) {
    auto r = client_.Post(path, body.dump(), "application/json");
    if (!r) return json{{"error", "no answer from the driver"}};
    auto value = json::parse(r->body, nullptr, false);
    return value.is_discarded() ? json{{"error", r->body}} : value["value"];
  }

  json get(const std::string& path) {
    auto r = client_.Get(path);
    if (!r) return json{{"error", "no answer from the driver"}};
    auto value = json::parse(r->body, nullptr, false);
    return value.is_discarded() ? json{{"error", r->body}} : value["value"];
  }

  bool start(const std::string& program) {
    json options;
    options["binary"] = program;
    options["args"] = json::array({"--automation"});
    json caps;
    caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = options;
    json value = post("/session", caps);
    if (!value.contains("sessionId")) {
      start_error_ = value.dump();
      return false;
    }
    session_ = "/session/" + value["sessionId"].get<std::string>();
    return true;
  }
  const std::string& start_error() const { return start_error_; }

  json run(const std::string& script) { return post(session_ + "/execute/sync", {{"script", script}, {"args", json::array()}}); }
  // `script` ends by calling `done(value)`.
  json run_async(const std::string& script) {
    return post(session_ + "/execute/async",
                {{"script", "const done = arguments[arguments.length - 1];\n" + script}, {"args", json::array()}});
  }
  json url() { return get(session_ + "/url"); }
  std::string screenshot_png() {
    json value = get(session_ + "/screenshot");
    return value.is_string() ? base64_decode(value.get<std::string>()) : std::string();
  }

  ~Driver() {
    if (!session_.empty()) client_.Delete(session_);
  }

 private:
  httplib::Client client_;
  std::string session_;
  std::string start_error_;
};

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef LAUNCHER_TEST_BUILD
    GTEST_SKIP() << "the window accepts automation only in test builds (LAUNCHER_TEST_BUILD)";
#endif
    for (const char* tool : {"Xvfb", "openbox", "WebKitWebDriver"}) {
      if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
  }
};

// The frameless window is decorated on the client side: the page's content is
// inset by a visible edge, and every edge and corner has a resize handle with
// its own cursor. Checked on the window itself, in an X server of its own.
TEST_F(WindowEndToEnd, FramelessWindowHasAVisibleEdgeAndResizeHandles) {
  std::unique_ptr<Child> xvfb;
  auto display = start_xvfb(xvfb);
  ASSERT_TRUE(display) << "Xvfb did not report a display";
  setenv("DISPLAY", display->c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  WindowSettings settings;
  ASSERT_FALSE(settings.decorated);
  GtkWidget* content = gtk_drawing_area_new();
  GtkWidget* window = open_main_window(settings, embedded_assets(), content, {});
  GtkAllocation inner{};
  for (int i = 0; i < 400; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    gtk_widget_get_allocation(content, &inner);
    if (gtk_widget_get_mapped(window) && inner.width == settings.width) break;
    std::this_thread::sleep_for(10ms);
  }
  GdkWindow* surface = gtk_widget_get_window(window);
  ASSERT_NE(surface, nullptr);
  const int outer_w = gdk_window_get_width(surface), outer_h = gdk_window_get_height(surface);

  // The content keeps the inner size; the edge lies around it.
  EXPECT_EQ(inner.width, settings.width);
  EXPECT_EQ(inner.height, settings.height);
  EXPECT_GE(inner.x, 1);
  EXPECT_GE(inner.y, 1);
  EXPECT_GE(outer_w - inner.x - inner.width, 1);
  EXPECT_GE(outer_h - inner.y - inner.height, 1);

  // The outermost pixels are drawn in a colour of their own, not the page's
  // background (on a dark desktop that would be no edge at all).
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outer_w, outer_h);
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  auto pixel = [&](int x, int y) {
    auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<uint32_t*>(row)[x];
  };
  const uint32_t background = 0xff000000u | (settings.red << 16) | (settings.green << 8) | settings.blue;
  for (auto [x, y] : {std::pair{0, outer_h / 2}, {outer_w - 1, outer_h / 2}, {outer_w / 2, 0}, {outer_w / 2, outer_h - 1}}) {
    uint32_t p = pixel(x, y);
    EXPECT_NE(p >> 24, 0u) << x << "," << y << ": transparent";
    EXPECT_NE(p, background) << x << "," << y << ": no visible edge";
  }
  cairo_surface_destroy(image);

  // Each edge and corner point lies in an input window with a cursor of its
  // own (the resize cursors); the middle of the window has none.
  auto cursor_at = [&](int x, int y) -> GdkCursor* {
    GList* children = gdk_window_peek_children(surface);
    for (GList* it = children; it; it = it->next) {
      auto* child = static_cast<GdkWindow*>(it->data);
      if (!gdk_window_is_visible(child) || !gdk_window_get_cursor(child)) continue;
      int cx = 0, cy = 0;
      gdk_window_get_position(child, &cx, &cy);
      int cw = gdk_window_get_width(child), ch = gdk_window_get_height(child);
      if (x >= cx && x < cx + cw && y >= cy && y < cy + ch) return gdk_window_get_cursor(child);
    }
    return nullptr;
  };
  const std::pair<int, int> handles[] = {
      {0, outer_h / 2}, {outer_w - 1, outer_h / 2}, {outer_w / 2, 0}, {outer_w / 2, outer_h - 1},
      {0, 0}, {outer_w - 1, 0}, {0, outer_h - 1}, {outer_w - 1, outer_h - 1},
  };
  std::vector<GdkCursor*> cursors;
  for (auto [x, y] : handles) {
    cursors.push_back(cursor_at(x, y));
    EXPECT_NE(cursors.back(), nullptr) << "no resize cursor at " << x << "," << y;
  }
  std::sort(cursors.begin(), cursors.end());
  EXPECT_EQ(std::unique(cursors.begin(), cursors.end()) - cursors.begin(), 8) << "each edge and corner has its own cursor";
  EXPECT_EQ(cursor_at(outer_w / 2, outer_h / 2), nullptr);

  // The page's window operations: the client-side edge is no system
  // decoration, sizes are the inner size, and closing waits for the answer.
  struct Op {
    const char* command;
    Answer::Kind kind;
    std::string text;
    bool close;
  };
  const Op ops[] = {
      {"is_decorated", Answer::Kind::Value, "false", false},
      {"inner_size", Answer::Kind::Value, R"({"width":1280,"height":820})", false},
      {"is_resizable", Answer::Kind::Value, "true", false},
      {"title", Answer::Kind::Value, "\"Marrowvane\"", false},
      {"start_dragging", Answer::Kind::Error, "no mouse press to drag the window from", false},
      {"set_title", Answer::Kind::NotFound, "Command plugin:window|set_title not found", false},
      {"close", Answer::Kind::Value, "null", true},
  };
  for (const auto& op : ops) {
    WindowOperation done = window_operation(GTK_WINDOW(window), op.command, nullptr);
    EXPECT_EQ(done.answer.kind, op.kind) << op.command;
    EXPECT_EQ(done.answer.text, op.text) << op.command;
    EXPECT_EQ(done.close, op.close) << op.command;
  }

  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration();
}

TEST_F(WindowEndToEnd, PageLoadsCallsTheBackEndAndRunsUnderItsPolicy) {
#ifdef LAUNCHER_PROGRAM
  const std::string program = LAUNCHER_PROGRAM;
  const fs::path output_dir = LAUNCHER_BINARY_DIR;
#else
  const std::string program;
  const fs::path output_dir;
  GTEST_SKIP() << "the program's path is not known to this build";
#endif
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  testing::TempDir home;
  for (const char* dir : {"config", "data", "cache", "home", "runtime", "no-apps"}) fs::create_directories(home / dir);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  std::unique_ptr<Child> xvfb;
  auto display = start_xvfb(xvfb);
  ASSERT_TRUE(display) << "Xvfb did not report a display";
  std::map<std::string, std::string> env{
      {"DISPLAY", *display},
      {"HOME", (home / "home").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"NO_AT_BRIDGE", "1"},
      // No desktop files: no program opens a folder, so the opener fails.
      {"XDG_DATA_DIRS", (home / "no-apps").string()},
      {"GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas"},
  };
  Child openbox({find_program("openbox")->string()}, env);
  int port = free_port();
  Child webdriver({find_program("WebKitWebDriver")->string(), "--port=" + std::to_string(port), "--host=127.0.0.1"},
                  env);
  ASSERT_TRUE(openbox.started() && webdriver.started());

  Driver driver(port);
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";
  ASSERT_TRUE(driver.start(program)) << driver.start_error();
  EXPECT_EQ(driver.url(), "app://localhost/index.html");

  // The game's title reaches the page only through the `games` command.
  bool shown = false;
  for (int i = 0; i < 150 && !shown; ++i) {
    json text = driver.run("return document.body ? document.body.innerText : ''");
    shown = text.is_string() && text.get<std::string>().find("Ostrel") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << "the page never showed the game";
  EXPECT_EQ(driver.run("return document.title"), "Marrowvane");
  json games = driver.run_async("window.__launcher.invoke('games').then((g) => done(g), (e) => done('failed: ' + e));");
  ASSERT_TRUE(games.is_array()) << games.dump();
  ASSERT_FALSE(games.empty());
  EXPECT_EQ(games[0]["title"], "Marrowvane: Ostrel");

  // The policy header is the one the table makes, and it is in force: an
  // injected inline script does not run.
  json policy = driver.run_async(R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s);
    fetch("/").then((r) => setTimeout(() => done({
      ran: window.__inlineRan === true,
      violations,
      header: r.headers.get("content-security-policy"),
    }), 200), (e) => done({ error: String(e) }));
  )JS");
  EXPECT_EQ(policy["header"], page_security_policy(embedded_assets(), "/index.html")) << policy.dump();
  EXPECT_EQ(policy["ran"], false) << policy.dump();
  EXPECT_NE(policy["violations"].dump().find("script-src"), std::string::npos) << policy.dump();

  // Through the real bridge: a refused shell command rejects with the plain
  // text, an unknown own command with the dispatcher's, and an event the page
  // emits comes back to its listener.
  json refused = driver.run_async(
      "window.__launcher.invoke('plugin:dialog|save', {}).then(() => done('ran'), (e) => done([typeof e, e]));");
  EXPECT_EQ(refused, json::array({"string", "Command plugin:dialog|save not allowed by ACL"}));
  json opener = driver.run_async(
      "window.__launcher.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'}).then(() => done('ran'), (e) => done(e));");
  EXPECT_EQ(opener, "Not allowed to open url file:///etc/passwd");
  json echoed = driver.run_async(R"JS(
    window.__launcher.listen("toast", (payload) => done(payload))
      .then(() => window.__launcher.invoke("plugin:event|emit", { event: "toast", payload: { message: "hello", error: false } }));
  )JS");
  EXPECT_EQ(echoed, json({{"message", "hello"}, {"error", false}}));

  // Events from the back end's own threads: a release check runs on a thread
  // of its own and reports through game-changed when it ends.
  json checked = driver.run_async(R"JS(
    const seen = [];
    window.__launcher.listen("game-changed", (view) => {
      seen.push(view.remote);
      if (view.id === "ostrel" && view.remote !== "checking") done(seen);
    }).then(() => window.__launcher.invoke("check_updates", {}));
  )JS");
  ASSERT_TRUE(checked.is_array()) << checked.dump();
  EXPECT_EQ(checked.front(), "checking") << checked.dump();  // sent by the command itself, on the main loop
  EXPECT_NE(checked.back(), "checking") << checked.dump();   // sent by the check's thread

  // What the player sees, kept beside the build for a look.
  std::string png = driver.screenshot_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  std::ofstream(output_dir / "shell-window.png", std::ios::binary) << png;

  // The view never leaves the page's origin and opens no other window.
  json stays = driver.run_async(R"JS(
    const opened = window.open("https://example.org/");
    location.href = "https://example.org/";
    setTimeout(() => done({ opened: opened === null, href: location.href }), 300);
  )JS");
  EXPECT_EQ(stays["opened"], true) << stays.dump();
  EXPECT_EQ(driver.url(), "app://localhost/index.html");

  // Not even an empty document may replace the page.
  for (const char* empty : {"about:blank", "about:srcdoc"}) {
    driver.run_async(std::string("location.href = '") + empty + "'; setTimeout(() => done(location.href), 300);");
    EXPECT_EQ(driver.url(), "app://localhost/index.html") << empty;
  }
  EXPECT_EQ(driver.run("return document.title"), "Marrowvane");

  // A folder the file manager cannot show: the answer is the opener's own
  // text, as the page shows it, with nothing put before it.
  json opened = driver.run_async(
      "window.__launcher.invoke('open_library', {}).then(() => done(null), (e) => done(String(e)));");
  ASSERT_TRUE(opened.is_string()) << opened.dump();
  EXPECT_FALSE(opened.get<std::string>().empty());
  EXPECT_EQ(opened.get<std::string>().find("cannot show"), std::string::npos) << opened.dump();
  EXPECT_EQ(opened.get<std::string>().find(home.path().string()), std::string::npos) << opened.dump();

}

}  // namespace
}  // namespace mv
