// The real program in a real window: Xvfb, openbox and WebKitWebDriver drive
// marrowvane-launcher (a test build honours the driver's automation switch),
// with every per-user folder in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "common/fake_app.h"
#include "common/window_session.h"
#include "shell/assets.h"
#include "shell/window.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using testing::Child;
using testing::Driver;
using testing::find_program;
using testing::start_xvfb;

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef LAUNCHER_TEST_BUILD
    GTEST_SKIP() << "the window accepts automation only in test builds (LAUNCHER_TEST_BUILD)";
#endif
    if (auto missing = testing::window_tools_missing()) GTEST_SKIP() << *missing;
  }

  // The launcher this build made, and the folder where pictures are kept.
#ifdef LAUNCHER_PROGRAM
  const std::string program = LAUNCHER_PROGRAM;
  const fs::path output_dir = LAUNCHER_BINARY_DIR;
#else
  const std::string program;
  const fs::path output_dir;
#endif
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
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  testing::WindowSession session;
  ASSERT_FALSE(session.error()) << *session.error();
  const testing::TempDir& home = session.home();
  Driver& driver = session.driver();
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

// The choices of "When a game starts" in the real window, at the smallest
// and the default size: every radio is drawn by the page (a native one takes
// the web view's theme, which paints unchecked radios as bright dots), so only
// the chosen one shows a mark. The pictures are kept beside the build.
TEST_F(WindowEndToEnd, SettingsRadiosShowOnlyTheChosenMarkAtBothSizes) {
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  testing::WindowSession session;
  ASSERT_FALSE(session.error()) << *session.error();
  Driver& driver = session.driver();
  ASSERT_TRUE(driver.start(program)) << driver.start_error();
  ASSERT_TRUE(driver.wait_for("return !!document.querySelector('.settings-button')")) << "no Settings button";
  driver.run("document.querySelector('.settings-button').click(); return null;");
  ASSERT_TRUE(driver.wait_for("return document.querySelectorAll('.choice input[type=radio]').length >= 2"))
      << "the Settings panel shows no choices";

  for (auto [width, height] : {std::pair{1040, 680}, std::pair{1280, 820}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    driver.post(driver.session() + "/window/rect", {{"width", width}, {"height", height}});
    ASSERT_TRUE(driver.wait_for("return Math.abs(window.innerWidth - " + std::to_string(width) +
                                ") <= 12 && Math.abs(window.innerHeight - " + std::to_string(height) + ") <= 12"))
        << driver.run("return [window.innerWidth, window.innerHeight]").dump();
    // The section in view, and no hover or transition left to blur the marks.
    json radios = driver.run_async(R"JS(
      document.getElementById("section-launching").scrollIntoView({ block: "center" });
      setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(
        [...document.querySelectorAll(".choice input[type=radio]")].map((r) => {
          const box = r.getBoundingClientRect();
          const style = getComputedStyle(r);
          return { x: box.x + box.width / 2, y: box.y + box.height / 2, checked: r.checked,
                   appearance: style.webkitAppearance || style.appearance };
        })))), 600);
    )JS");
    ASSERT_TRUE(radios.is_array() && radios.size() >= 2) << radios.dump();

    std::string png = driver.screenshot_png();
    ASSERT_GT(png.size(), 8u);
    std::ofstream(output_dir / ("shell-settings-" + std::to_string(width) + "x" + std::to_string(height) + ".png"),
                  std::ios::binary)
        << png;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* shot = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(shot, nullptr);
    // The brightness of a radio's centre pixel in the screenshot.
    auto centre = [&](const json& radio) {
      int x = static_cast<int>(radio["x"].get<double>()), y = static_cast<int>(radio["y"].get<double>());
      if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot)) return -1;
      const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                        x * gdk_pixbuf_get_n_channels(shot);
      return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
    };
    int chosen = 0;
    for (const json& radio : radios) {
      EXPECT_EQ(radio["appearance"], "none") << radio.dump();
      int light = centre(radio);
      ASSERT_GE(light, 0) << "radio outside the picture: " << radio.dump();
      if (radio["checked"].get<bool>()) {
        ++chosen;
        EXPECT_GT(light, 100) << "the chosen radio shows no mark";
      } else {
        EXPECT_LT(light, 60) << "an unchosen radio looks chosen: " << radio.dump();
      }
    }
    EXPECT_EQ(chosen, 1);
    g_object_unref(loader);
  }
}

}  // namespace
}  // namespace mv
