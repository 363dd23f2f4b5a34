// The real program in a real window: Xvfb, openbox and WebKitWebDriver drive
// marrowvane-launcher (a test build honours the driver's automation switch),
// with every per-user folder in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/window_session.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"
#include "formats/settings_file.h"
#include "shell/window_test.h"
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
using testing::read_text;
using testing::write_text;

using WindowEndToEnd = WindowTest;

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

  // A folder the file manager cannot show: the answer names the folder, then
  // gives the opener's own text, as the page shows it.
  json opened = driver.run_async(R"JS(
    window.__launcher.invoke("settings", {}).then((s) => window.__launcher.invoke("open_library", {})
      .then(() => done(null), (e) => done([s.libraryDir, String(e)])));
  )JS");
  ASSERT_TRUE(opened.is_array()) << opened.dump();
  const std::string head = "cannot open " + opened[0].get<std::string>() + ": ";
  EXPECT_TRUE(opened[1].get<std::string>().starts_with(head)) << opened.dump();
  EXPECT_GT(opened[1].get<std::string>().size(), head.size()) << "no text from the opener: " << opened.dump();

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

namespace mv {
namespace {

// WebDriver's key codes for the keys the player uses here.
const std::string kTab = "\xee\x80\x84";        // U+E004
const std::string kEnter = "\xee\x80\x87";      // U+E007
const std::string kShift = "\xee\x80\x88";      // U+E008
const std::string kEscape = "\xee\x80\x8c";     // U+E00C
const std::string kSpace = "\xee\x80\x8d";      // U+E00D
const std::string kArrowDown = "\xee\x80\x95";  // U+E015

// Real key presses through the driver, one after another (with Shift held
// over all of them when asked).
void press(Driver& driver, const std::vector<std::string>& keys, bool shift = false) {
  json steps = json::array();
  if (shift) steps.push_back({{"type", "keyDown"}, {"value", kShift}});
  for (const auto& key : keys) {
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
  }
  if (shift) steps.push_back({{"type", "keyUp"}, {"value", kShift}});
  driver.post(driver.session() + "/actions",
              {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
}

// What the page shows, read in the page: the focused element's text and
// where it is, and what a point under the title bar would hit.
const std::string kProbe = R"JS(
  const text = (e) => (e ? e.textContent.replace(/\s+/g, " ").trim() : null);
  const focused = () => document.activeElement;
  const focusedIn = (selector) => Boolean(focused()?.closest(selector));
  // Scrolls `el` so its top lies 10 px from the window's top, under the title
  // bar, and reports every point of it under the bar that the player can see
  // (its box cut by each scrolling ancestor) yet would not click.
  const underBar = (el) => {
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (a.scrollHeight > a.clientHeight && getComputedStyle(a).overflowY === "auto") {
        a.scrollTop += el.getBoundingClientRect().top - 10;
        break;
      }
    }
    const r = el.getBoundingClientRect();
    let [top, bottom, left, right] = [r.top, r.bottom, r.left, r.right];
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowY === "visible" && s.overflowX === "visible") continue;
      const b = a.getBoundingClientRect();
      [top, bottom, left, right] = [Math.max(top, b.top), Math.min(bottom, b.bottom), Math.max(left, b.left), Math.min(right, b.right)];
    }
    const bar = document.querySelector(".titlebar").getBoundingClientRect().bottom;
    const lost = [];
    for (let y = Math.ceil(top); y < Math.min(bottom, bar); y += 3) {
      for (let x = Math.ceil(left) + 1; x < right - 1; x += 6) {
        const hit = document.elementFromPoint(x, y);
        if (!hit || !el.contains(hit)) lost.push([x, y, hit ? String(hit.className || hit.tagName) : null]);
      }
    }
    return { top: r.top, bar, lost: lost.length, first: lost[0] ?? null };
  };
)JS";

// The page as a keyboard and desktop player meets it, in the real window with
// an installed game whose program leaves a mark when it starts, one installed
// mod, and a loopback repository that recommends two mods.
TEST_F(WindowEndToEnd, KeyboardFocusTitleBarAndQuestionsServeThePlayer) {
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  const std::string files_host = "files.marrowvane.example.org";
  const std::string game_key = "the-halvory-remaster";
  testing::LoopbackCertificate certificate{{files_host}};
  testing::HttpServer server{&certificate};
  auto repository_mod = [&](const std::string& id, const std::string& name, uint64_t size) {
    return json{{"game", game_key},     {"id", id},      {"name", name}, {"description", "About " + name + "."},
                {"homepage", nullptr},  {"author", "Ann Vey"},           {"version", "1.0.0"},
                {"date", "2026-11-02"}, {"file", id + ".zip"},           {"size", size},
                {"sha256", nullptr},    {"url", "https://" + files_host + "/mods/files/" + id + ".zip"}};
  };
  json index = {{"mods", json::array({repository_mod("lanterns", "Lantern Light", 312'400),
                                      repository_mod("quiet-rain", "Quiet Rain", 48'200'000)})}};
  server.set("/mods/index.json", testing::make_reply(index.dump(), "application/json"));
  json recommended = {{"schema", 1},
                      {"mods",
                       {{{"game", game_key}, {"id", "lanterns"}, {"reason", "The city at night."}},
                        {{"game", game_key}, {"id", "quiet-rain"}, {"reason", nullptr}}}}};
  server.set("/mods/recommended.json", testing::make_reply(recommended.dump(), "application/json"));

  testing::TempDir work;
  const fs::path dialogs = work / "dialogs";
  fs::create_directories(dialogs);
  server.set("/Marrowvane/marrowvane-ostrel/releases/download/v0.2.0/engine-linux.tar.gz",
             testing::Reply{404, "gone", "text/plain", {}, [] { std::this_thread::sleep_for(4s); }});
  testing::WindowSession session({
      {"MARROWVANE_TEST_CONNECT_TO", "127.0.0.1:" + std::to_string(server.port())},
      {"MARROWVANE_TEST_CA_FILE", certificate.cert().string()},
      {"MARROWVANE_TEST_DIALOGS", dialogs.string()},
  });
  ASSERT_FALSE(session.error()) << *session.error();
  const fs::path home = session.home().path();

  // Ostrel 0.3.0 installed, newer than its built-in patch notes; starting it
  // leaves a mark. One mod is installed and on.
  const fs::path install = home / "home" / "Games" / "Marrowvane Ostrel";
  const fs::path started = work / "game-started";
  Settings settings;
  settings.installs["ostrel"] = install;
  settings.on_launch = OnLaunch::KeepOpen;
  ASSERT_TRUE(save_settings_file(home / "config" / "dev.marrowvane.launcher" / "settings.json", settings));
  Record record;
  record.version = "0.3.0";
  record.platform = "linux";
  ASSERT_TRUE(write_record(install, record));
  write_text(settings_ron_path(install), "(\n    iso_path: None,\n    mods_dir: None,\n    mods: [\"night-palette\"],\n)\n");
  write_text(install / "halvory", "#!/bin/sh\necho started > '" + started.string() + "'\n");
  fs::permissions(install / "halvory", fs::perms::owner_all);
  const fs::path mod = home / "data" / "halvory-remaster" / "mods" / "night-palette";
  write_text(mod / "mod.ron", "(id: \"night-palette\", name: \"Night Palette\", version: \"1.0.0\", authors: [\"Ann Vey\"])");
  auto answer_dialogs = [&](const json& answers) { write_text(dialogs / "answers.json", answers.dump()); };

  Driver& driver = session.driver();
  ASSERT_TRUE(driver.start(program)) << driver.start_error();
  auto page = [&](const std::string& expression) { return driver.run(kProbe + "return " + expression + ";"); };
  auto wait = [&](const std::string& condition) { return driver.wait_for(kProbe + "return Boolean(" + condition + ");"); };
  auto shot = [&](const std::string& name) {
    driver.run_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 250)));");
    std::string png = driver.screenshot_png();
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8)) << name;
    std::ofstream(output_dir / name, std::ios::binary) << png;
  };
  ASSERT_TRUE(wait("text(document.querySelector('.hero .btn-primary')) === 'Play'"))
      << page("text(document.querySelector('.hero'))");

  // Settings from the keyboard: Enter on the Settings button opens it with
  // the focus inside; Tab then Enter acts inside it and never starts the game
  // behind it; every Tab stop, either way round, lies in the panel.
  driver.run("document.querySelector('.settings-button').focus(); return null;");
  press(driver, {kEnter});
  ASSERT_TRUE(wait("document.querySelector('#section-library')")) << "Settings did not open";
  EXPECT_TRUE(page("focusedIn('.settings')").get<bool>()) << page("text(focused())");
  press(driver, {kTab, kEnter});
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(started)) << "Tab then Enter started the game behind Settings";
  EXPECT_TRUE(page("Boolean(document.querySelector('.settings'))").get<bool>());
  std::vector<std::string> stops;
  for (bool back : {false, true}) {
    for (int i = 0; i < 16; ++i) {
      press(driver, {kTab}, back);
      json at = page("[focusedIn('.settings'), text(focused()), focused()?.className]");
      EXPECT_TRUE(at[0].get<bool>()) << "Tab left Settings for " << at.dump() << " after " << json(stops).dump();
      if (!back) stops.push_back(at[1].is_string() ? at[1].get<std::string>() : "(none)");
    }
  }
  EXPECT_NE(std::find(stops.begin(), stops.end(), "Check for updates"), stops.end()) << json(stops).dump();
  EXPECT_FALSE(fs::exists(started));
  press(driver, {kEscape});
  ASSERT_TRUE(wait("!document.querySelector('.settings')"));
  EXPECT_TRUE(page("focused() === document.querySelector('.settings-button')").get<bool>()) << page("text(focused())");

  // Nothing clickable is lost under the title bar: scrolled up under it, a
  // control either takes the click there or cannot be seen there.
  ASSERT_TRUE(driver.click("//button[contains(@class,'settings-button')]")) << driver.input_error();
  ASSERT_TRUE(wait("[...document.querySelectorAll('.settings-body button')].some((b) => text(b) === 'Check for updates')"));
  json check = page("underBar([...document.querySelectorAll('.settings-body button')].find((b) => text(b) === 'Check for updates'))");
  EXPECT_LT(check["top"].get<double>(), check["bar"].get<double>()) << check.dump();  // it was scrolled under the bar
  EXPECT_EQ(check["lost"], 0) << check.dump();
  press(driver, {kEscape});
  ASSERT_TRUE(wait("!document.querySelector('.settings')"));
  ASSERT_TRUE(driver.click("//nav[@aria-label='Community']//button")) << driver.input_error();
  ASSERT_TRUE(wait("document.querySelector('.mods-page')"));
  json card_link = page(R"JS((() => {
    const page = document.querySelector(".mods-page");
    const room = () => Object.assign(document.createElement("div"), { style: "height: 1500px" });
    const link = Object.assign(document.createElement("button"), { className: "mod-game", textContent: "Ostrel" });
    page.append(room(), link, room());
    return underBar(link);
  })())JS");
  EXPECT_LT(card_link["top"].get<double>(), card_link["bar"].get<double>()) << card_link.dump();
  EXPECT_EQ(card_link["lost"], 0) << card_link.dump();

  // Back on the game: no "Latest" on built-in notes older than the game.
  ASSERT_TRUE(driver.click("//nav[@aria-label='Games']//button")) << driver.input_error();
  ASSERT_TRUE(wait("document.querySelector('article.release')"));
  EXPECT_EQ(page("[...document.querySelectorAll('article.release .badge')].filter((b) => text(b) === 'Latest').length"), 0)
      << page("text(document.querySelector('article.release header'))");

  // The remove question: Enter on the real message box answers "No", both
  // asked directly and through the row's Remove button; the mod stays.
  answer_dialogs(json::array({{{"press", "Return"}}}));
  json answer = driver.run_async(R"JS(
    window.__launcher.invoke("plugin:dialog|message", {
      message: "Remove Night Palette from Ostrel? Its folder in the mods folder is deleted.",
      title: "Remove the mod", kind: "warning", buttons: { ok: "Remove", cancel: "No" },
    }).then(done, (e) => done("failed: " + e));
  )JS");
  EXPECT_EQ(answer, "No");
  ASSERT_TRUE(driver.click("//div[contains(@class,'tabs')]//button[@role='tab'][normalize-space(.)='Mods']"))
      << driver.input_error();
  const std::string remove = "//li[contains(@class,'mod-row')]//button[normalize-space(.)='Remove']";
  ASSERT_TRUE(wait("document.querySelector('.mods .mod-row')")) << page("text(document.querySelector('.mods'))");
  answer_dialogs(json::array({{{"press", "Return"}}}));
  ASSERT_TRUE(driver.click(remove)) << driver.input_error();
  for (int i = 0; i < 50 && read_text(dialogs / "answers.json") != "[]"; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(fs::exists(mod / "mod.ron")) << "Enter removed the mod";
  EXPECT_TRUE(page("Boolean(document.querySelector('.mods .mod-row'))").get<bool>());

  // The looks, at the smallest and the default size: the options menu from
  // the keyboard, a game tab's focus ring, and the checkboxes of both dialogs.
  ASSERT_TRUE(driver.click("//div[contains(@class,'tabs')]//button[@role='tab'][normalize-space(.)='Patch notes']"))
      << driver.input_error();
  ASSERT_TRUE(wait("document.querySelector('.hero .btn-recommended')"))
      << page("text(document.querySelector('.hero .actions'))");
  for (auto [width, height] : {std::pair{1040, 680}, std::pair{1280, 820}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    driver.post(driver.session() + "/window/rect", {{"width", width}, {"height", height}});
    ASSERT_TRUE(driver.wait_for("return Math.abs(window.innerWidth - " + std::to_string(width) +
                                ") <= 12 && Math.abs(window.innerHeight - " + std::to_string(height) + ") <= 12"));

    // The menu: Enter on ⋯ focuses its first item, Down the next, Escape
    // closes it with the focus back on ⋯.
    driver.run("document.querySelector('.hero .btn-primary').focus(); return null;");
    press(driver, {kTab, kEnter});
    ASSERT_TRUE(wait("document.querySelector('.menu')"));
    EXPECT_EQ(page("text(focused())"), "Verify and repair");
    press(driver, {kArrowDown});
    EXPECT_EQ(page("text(focused())"), "Show in folder");
    shot("shell-menu-" + size + ".png");
    press(driver, {kEscape});
    ASSERT_TRUE(wait("!document.querySelector('.menu')"));
    EXPECT_TRUE(page("focused() === document.querySelector('.hero .options > button')").get<bool>());

    // A game tab's ring, whole below the hero.
    driver.run("document.querySelector('.tabs [role=tab]').focus(); return null;");
    press(driver, {kTab});
    EXPECT_EQ(page("text(focused())"), "Mods");
    EXPECT_EQ(page("getComputedStyle(focused()).outlineStyle"), "solid");
    json ring = page(R"JS((() => {
      const tab = focused().getBoundingClientRect();
      const offset = parseFloat(getComputedStyle(focused()).outlineOffset);
      const hero = document.querySelector(".hero").getBoundingClientRect();
      return { ringTop: tab.top - offset - 2, heroBottom: hero.bottom };
    })())JS");
    EXPECT_GE(ring["ringTop"].get<double>(), ring["heroBottom"].get<double>()) << ring.dump();
    shot("shell-tabs-focus-" + size + ".png");

    // The uninstall dialog's checkbox, ticked: drawn by the page in the accent.
    ASSERT_TRUE(driver.click("//div[contains(@class,'options')]/button")) << driver.input_error();
    ASSERT_TRUE(driver.click("//div[@role='menu']/button[normalize-space(.)='Uninstall…']")) << driver.input_error();
    ASSERT_TRUE(wait("document.querySelector('dialog[open] .check input')"));
    EXPECT_EQ(page("text(focused())"), "Cancel");
    ASSERT_TRUE(driver.click("//dialog//label[contains(@class,'check')]/input")) << driver.input_error();
    // The box's colour change is animated.
    wait("getComputedStyle(document.querySelector('dialog[open] .check input')).backgroundColor === 'rgb(245, 163, 59)'");
    json box = page(R"JS((() => {
      const s = getComputedStyle(document.querySelector("dialog[open] .check input"));
      return [s.webkitAppearance || s.appearance, s.backgroundColor, document.querySelector("dialog[open] .check input").checked];
    })())JS");
    EXPECT_EQ(box, json({"none", "rgb(245, 163, 59)", true})) << box.dump();
    shot("shell-uninstall-" + size + ".png");
    // Tab goes round the dialog's own controls only.
    for (int i = 0; i < 5; ++i) {
      press(driver, {kTab});
      EXPECT_TRUE(page("focusedIn('dialog[open]')").get<bool>()) << page("String(focused()?.tagName)");
    }
    press(driver, {kEscape});
    ASSERT_TRUE(wait("!document.querySelector('dialog[open]')"));
    EXPECT_TRUE(page("focused() === document.querySelector('.hero .options > button')").get<bool>())
        << page("text(focused())");

    // The recommended mods: one ticked, one not; the small archive reads "< 1 MB".
    ASSERT_TRUE(driver.click("//button[contains(@class,'btn-recommended')]")) << driver.input_error();
    ASSERT_TRUE(wait("document.querySelectorAll('dialog[open] .choice input').length === 2"));
    EXPECT_EQ(page("text(document.querySelector('dialog[open] .choice small'))"), "< 1 MB");
    // Enter on the ticked checkbox the dialog opens on submits nothing: the
    // dialog stays, with its choice.
    ASSERT_TRUE(page("focused() === document.querySelector('dialog[open] .choice input')").get<bool>())
        << page("text(focused())");
    press(driver, {kEnter});
    driver.run_async("requestAnimationFrame(() => setTimeout(() => done(true), 0));");
    EXPECT_EQ(page("[...document.querySelectorAll('dialog[open] .choice input')].map((i) => i.checked)"),
              json({true, true}));
    ASSERT_TRUE(driver.click("(//dialog//label[contains(@class,'choice')]/input)[2]")) << driver.input_error();
    wait("getComputedStyle(document.querySelectorAll('dialog[open] .choice input')[1]).backgroundColor === 'rgb(13, 16, 19)'");
    json boxes = page(R"JS([...document.querySelectorAll("dialog[open] .choice input")].map((i) => {
      const s = getComputedStyle(i);
      return [s.webkitAppearance || s.appearance, i.checked, s.backgroundColor];
    }))JS");
    EXPECT_EQ(boxes, json({{"none", true, "rgb(245, 163, 59)"}, {"none", false, "rgb(13, 16, 19)"}})) << boxes.dump();
    shot("shell-recommended-" + size + ".png");
    for (int i = 0; i < 6; ++i) {
      press(driver, {kTab});
      EXPECT_TRUE(page("focusedIn('dialog[open]')").get<bool>()) << page("String(focused()?.tagName)");
    }
    press(driver, {kEscape});
    ASSERT_TRUE(wait("!document.querySelector('dialog[open]')"));
  }
  EXPECT_FALSE(fs::exists(started));

  // The uninstall question from the keyboard: it opens on Cancel, and
  // Shift+Tab reaches its checkbox. Enter there answers nothing, whether the
  // box is ticked or not; a button answers as it says and Escape cancels. The
  // files show the answer: the box takes the logs and the engine's settings
  // too, never a disc image. The last case uninstalls.
  write_text(install / "logs" / "halvory.log", "one run\n");
  write_text(install / "own-copy.iso", "a disc image of the player's own");
  const std::vector<fs::path> with_everything = {install / "halvory", settings_ron_path(install),
                                                 install / "logs" / "halvory.log", record_path(install)};
  auto game_state = [&] {
    return driver.run_async(R"JS(
      window.__launcher.invoke("games", {}).then((games) => {
        const game = games.find((g) => g.id === "ostrel");
        done([game.status, game.installedVersion]);
      }, (e) => done("failed: " + e));
    )JS");
  };
  const json installed_state = game_state();
  ASSERT_EQ(installed_state[1], "0.3.0") << installed_state.dump();
  struct UninstallKeys {
    const char* what;
    std::vector<std::string> keys;  // pressed with the focus on the checkbox
    bool stays;                     // the question is still asked, with...
    bool ticked;                    // ...the box ticked or not
    bool uninstalls;
  };
  const UninstallKeys answers[] = {
      {"Enter on the unticked checkbox", {kEnter}, true, false, false},
      {"Enter on the ticked checkbox", {kSpace, kEnter}, true, true, false},
      {"Escape, box ticked", {kSpace, kEscape}, false, false, false},
      {"Enter on Cancel, box ticked", {kSpace, kTab, kEnter}, false, false, false},
      {"Enter on Uninstall, box ticked", {kSpace, kTab, kTab, kEnter}, false, false, true},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.what);
    ASSERT_TRUE(driver.click("//div[contains(@class,'options')]/button")) << driver.input_error();
    ASSERT_TRUE(driver.click("//div[@role='menu']/button[normalize-space(.)='Uninstall…']")) << driver.input_error();
    ASSERT_TRUE(wait("document.querySelector('dialog[open] .check input')"));
    ASSERT_EQ(page("text(focused())"), "Cancel");
    press(driver, {kTab}, true);
    ASSERT_TRUE(page("focused() === document.querySelector('dialog[open] .check input')").get<bool>())
        << page("text(focused())");
    press(driver, answer.keys);
    if (answer.stays) {
      // A submission closes the dialog at once; its answer follows in a task.
      driver.run_async("requestAnimationFrame(() => setTimeout(() => done(true), 0));");
      json asked = page("[Boolean(document.querySelector('dialog[open]')), document.querySelector('dialog .check input')?.checked]");
      EXPECT_EQ(asked, json({true, answer.ticked})) << asked.dump();
      press(driver, {kEscape});
    }
    ASSERT_TRUE(wait("!document.querySelector('dialog')"));
    if (answer.uninstalls) continue;  // its job ends on a thread of its own: checked below
    // A command the question sent went over the bridge before this call.
    EXPECT_EQ(game_state(), installed_state);
    for (const auto& file : with_everything) EXPECT_TRUE(fs::exists(file)) << file;
  }
  ASSERT_TRUE(wait("!document.querySelector('.hero .options')")) << page("text(document.querySelector('.hero'))");
  EXPECT_EQ(game_state()[1], nullptr);
  for (const auto& file : with_everything) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(install / "own-copy.iso"));
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Where the page lies on the screen: a mark of one colour, put over the page
// at a known point, found in the screen's pixels.
constexpr int kMarkX = 8, kMarkY = 300;
const std::string kPutMark = R"JS(
  const mark = document.createElement("div");
  mark.style.cssText = "position: fixed; left: 8px; top: 300px; width: 4px; height: 4px; z-index: 1000;" +
                       "background: #ff00ff; pointer-events: none";
  document.body.append(mark);
  return null;
)JS";

std::optional<std::pair<int, int>> page_origin(const testing::ScreenImage& screen) {
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const unsigned char* p = screen.at(x, y);
      if (p[0] == 255 && p[1] == 0 && p[2] == 255) return std::pair{x - kMarkX, y - kMarkY};
    }
  }
  return std::nullopt;
}

// What the screen shows inside the toast's box (page coordinates, the
// rounded corners left out) that the toast itself does not paint: pixels in
// the colour the page's text was given, and anything but the toast's ground
// in its top padding. Empty when the toast is drawn whole.
std::string foreign_pixels_in_toast(const testing::ScreenImage& screen, std::pair<int, int> origin, const json& box) {
  const int left = static_cast<int>(std::ceil(box["left"].get<double>())) + origin.first;
  const int top = static_cast<int>(std::ceil(box["top"].get<double>())) + origin.second;
  const int right = static_cast<int>(box["right"].get<double>()) + origin.first;
  const int bottom = static_cast<int>(box["bottom"].get<double>()) + origin.second;
  const int corner = 10;  // the 8px radius and the border
  const int padding_top = 11;
  const unsigned char ground[3] = {0x17, 0x1c, 0x21};  // the toast's --panel
  int text = 0, padding = 0;
  std::string first;
  for (int y = top; y < bottom && y < screen.height; ++y) {
    for (int x = left; x < right && x < screen.width; ++x) {
      const bool in_corner = (x < left + corner || x >= right - corner) && (y < top + corner || y >= bottom - corner);
      if (in_corner || x < 0 || y < 0) continue;
      const unsigned char* p = screen.at(x, y);
      const bool page_text = p[1] > std::max(p[0], p[2]) + 60;
      const bool in_padding = y > top + 1 && y < top + padding_top - 1 && x > left + 1 && x < right - 2;
      const bool off_ground = std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 12;
      if (page_text) ++text;
      if (in_padding && off_ground) ++padding;
      if ((page_text || (in_padding && off_ground)) && first.empty()) {
        first = fmt::format("first at {},{} of the box: rgb({}, {}, {})", x - left, y - top, p[0], p[1], p[2]);
      }
    }
  }
  if (text == 0 && padding == 0) return "";
  return fmt::format("{} pixels of the page's text, {} foreign pixels in the top padding; {}", text, padding, first);
}

void save_png(const testing::ScreenImage& screen, const fs::path& path) {
  GdkPixbuf* picture = gdk_pixbuf_new_from_data(screen.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, screen.width,
                                                screen.height, screen.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
}

// A failed install's toast over the patch notes, read from the X server: the
// view paints without the GL compositor, so what the window shows can differ
// from the driver's screenshot, which the page paints afresh. Once the toast
// has faded and slid in, the window shows it whole, with none of the notes'
// text through it, at the smallest and the default size.
TEST_F(WindowEndToEnd, FailureToastIsDrawnWholeInTheWindow) {
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  testing::LoopbackCertificate certificate{{"files.marrowvane.example.org", "github.com", "raw.githubusercontent.com"}};
  testing::HttpServer server{&certificate};
  // A release whose archive the server does not have: every install fails.
  server.set("/the-halvory-remaster/latest.json",
             testing::make_reply(R"({"schema":2,"version":"0.2.0","date":"2025-06-01","notes":"n",)"
                                 R"("builds":{"linux":{"game":["engine-linux.tar.gz",100,"ab"]}}})",
                                 "application/json"));
  testing::WindowSession session({
      {"MARROWVANE_TEST_CONNECT_TO", "127.0.0.1:" + std::to_string(server.port())},
      {"MARROWVANE_TEST_CA_FILE", certificate.cert().string()},
  });
  ASSERT_FALSE(session.error()) << *session.error();
  Driver& driver = session.driver();
  ASSERT_TRUE(driver.start(program)) << driver.start_error();
  ASSERT_TRUE(driver.wait_for("return document.querySelector('.hero .btn-primary')?.textContent === 'Install'"));
  ASSERT_TRUE(driver.wait_for("return !!document.querySelector('.panel article.release')"));
  driver.run(kPutMark);
  const std::string toast_settled =
      "const t = document.querySelector('.toast.shown.error'); if (!t) return false;"
      "const s = getComputedStyle(t); return s.opacity === '1' && s.transform === 'none';";

  for (auto [width, height] : {std::pair{1040, 680}, std::pair{1280, 820}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    driver.post(driver.session() + "/window/rect", {{"width", width}, {"height", height}});
    ASSERT_TRUE(driver.wait_for("return Math.abs(window.innerWidth - " + std::to_string(width) +
                                ") <= 12 && Math.abs(window.innerHeight - " + std::to_string(height) + ") <= 12"));
    // The notes' text in a colour nothing else on the page or in the toast has.
    driver.run("for (const e of document.querySelectorAll('.panel, .panel *'))"
               " e.style.setProperty('color', '#00ff00', 'important'); return null;");
    ASSERT_TRUE(driver.click("//section[contains(@class,'hero')]//button[contains(@class,'btn-primary')]"))
        << driver.input_error();
    ASSERT_TRUE(driver.wait_for(toast_settled)) << "no failure toast";
    json box = driver.run("return document.querySelector('.toast').getBoundingClientRect().toJSON()");
    // Notes under the toast, so stale text of theirs would show.
    ASSERT_TRUE(driver
                    .run("const b = document.querySelector('.toast').getBoundingClientRect();"
                         "return [...document.querySelectorAll('.panel li, .panel p')].some((e) => {"
                         "  const r = e.getBoundingClientRect(); return r.bottom > b.top && r.top < b.bottom; })")
                    .get<bool>())
        << "no patch notes under the toast: " << box.dump();

    // The window may show the page's latest frame a little late: the toast
    // counts as drawn whole once one capture shows it so while it is shown.
    std::string foreign = "no capture";
    std::optional<testing::ScreenImage> screen;
    while (driver.run(toast_settled) == json(true)) {
      screen = session.capture();
      ASSERT_TRUE(screen) << "cannot read the screen of " << session.env().at("DISPLAY");
      auto origin = page_origin(*screen);
      ASSERT_TRUE(origin) << "the page's mark is not on the screen";
      foreign = foreign_pixels_in_toast(*screen, *origin, box);
      if (foreign.empty()) break;
      std::this_thread::sleep_for(200ms);
    }
    if (screen) save_png(*screen, output_dir / fmt::format("shell-toast-{}x{}.png", width, height));
    EXPECT_EQ(foreign, "") << "the toast's box " << box.dump();
    // The next size starts from a hidden toast.
    ASSERT_TRUE(driver.wait_for("return !document.querySelector('.toast.shown')"));
  }
}

}  // namespace
}  // namespace mv
