/*
 * Builds the launcher's main window and answers the page's window commands. open_main_window sets
 * the title, decoration, default and minimum size, style, icon and content. It then hangs one heap
 * WindowState on the widget and connects four GTK signals to it, which turn configure,
 * window-state, focus and destroy notices into WindowEvents calls. Sizes are reported only when
 * the size or the maximised state differs from the last report. window_operation looks a command
 * up in a static table of functions; each takes the window and the page's last button press and
 * returns an answer, and only "close" sets the close flag.
 */
#include "shell/window.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>

#include "shell/gobject.h"
#include "support/json_reader.h"

namespace mv {
namespace {

// The window's last reported state and its callbacks, owned by the window.
struct WindowState {
  WindowEvents events;
  // -1 by -1 matches no size GTK reports, so the first report_size call always reaches `resized`.
  std::pair<int, int> reported_size{-1, -1};
  bool reported_maximized = false;
};

// Configure events also arrive for plain moves; comparing against the last reported pair drops
// those, so `resized` runs once per real change. The new state is stored before the callback runs.
void report_size(GtkWidget* widget, WindowState& state) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  bool maximized = gtk_window_is_maximized(GTK_WINDOW(widget));
  if (state.reported_size == std::pair{width, height} && state.reported_maximized == maximized) return;
  state.reported_size = {width, height};
  state.reported_maximized = maximized;
  if (state.events.resized) state.events.resized(width, height);
}

// FALSE lets GTK go on handling the event itself.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  report_size(widget, *static_cast<WindowState*>(data));
  return FALSE;
}

// Maximising or leaving fullscreen can change the size without a matching configure event being
// relied on here, so these two state changes also trigger a report; other state bits are ignored.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    report_size(widget, *static_cast<WindowState*>(data));
  }
  return FALSE;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  if (state.events.focus_changed) state.events.focus_changed(gtk_window_is_active(GTK_WINDOW(window)));
}

void on_destroyed(GtkWidget*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  if (state.events.destroyed) state.events.destroyed();
}

// Looks up the PNG asset, decompresses it and decodes it at 128 by 128; a missing asset, failed
// decompression or failed decode leaves the window without an icon.
void set_icon(GtkWindow* window, const AssetTable& assets) {
  // A PNG copy of the logo: decoding the SVG would load an SVG library into
  // the program just for the icon.
  const AssetEntry* logo = find_asset(assets, "/assets/icon.png");
  if (!logo) return;
  auto bytes = decompress_asset(*logo);
  if (!bytes) return;
  auto loader = adopt(gdk_pixbuf_loader_new());
  // The size is set before any data is written so the loader scales while decoding.
  gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
  bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  // close runs first so the loader is always finished, and `&& ok` keeps an earlier write failure.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  // Without a usable picture there is no icon, and the window opens all the same.
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) gtk_window_set_icon(window, icon);
}

// The provider is added to this widget's own style context at application priority, so these rules
// win over the theme's rules for the same selectors on the window.
void add_style(GtkWidget* widget, const std::string& rules) {
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Client-side decoration without a title bar: an empty title widget that is
// never shown makes GTK decorate the window itself (edge, shadow, resize
// handles with their cursors) while drawing no title bar.
void decorate_without_titlebar(GtkWindow* window) {
  GtkWidget* title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Keeps gtk_widget_show_all in open_main_window from showing the empty title box.
  gtk_widget_set_no_show_all(title, TRUE);
  gtk_window_set_titlebar(window, title);
}

}  // namespace

// Alpha 0–255 becomes the CSS fraction, e.g. 255 gives 1 and 51 gives 0.2; `{0}` reuses the same
// colour for the solid-csd band, and doubled braces print literal CSS braces.
std::string window_style(const WindowSettings& w) {
  const std::string background = fmt::format("rgba({},{},{},{})", w.red, w.green, w.blue, w.alpha / 255.0);
  // The edge colour is the page's light kerb: visible on a dark desktop,
  // quiet on a light one. Composited: a soft shadow outside a 1 px line, and
  // the shadow's margin is where the resize handles sit. Not composited
  // (solid-csd): the 1 px line and a 4 px band of the window's own colour
  // inside it that holds the handles.
  return fmt::format(
      "window {{ background-color: {0}; }}\n"
      "decoration {{ border-radius: 0; border-width: 0; margin: 10px;"
      " box-shadow: 0 3px 12px 1px rgba(0,0,0,0.55), 0 0 0 1px #4a555f; }}\n"
      "decoration:backdrop {{ box-shadow: 0 2px 8px 1px rgba(0,0,0,0.35), 0 0 0 1px #4a555f; }}\n"
      ".maximized decoration, .fullscreen decoration {{ box-shadow: none; margin: 0; }}\n"
      ".solid-csd decoration, .solid-csd decoration:backdrop {{ margin: 0; padding: 4px;"
      " border: 1px solid #4a555f; background-color: {0}; box-shadow: none; }}\n"
      ".solid-csd.maximized decoration, .solid-csd.fullscreen decoration {{ padding: 0; border-width: 0; }}\n",
      background);
}

GtkWidget* open_main_window(const WindowSettings& w, const AssetTable& assets, GtkWidget* content,
                            WindowEvents events) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, w.title.c_str());
  // With system decorations off, the window draws its own edge and resize handles instead of being
  // left bare.
  if (w.decorated) {
    gtk_window_set_decorated(window, TRUE);
  } else {
    decorate_without_titlebar(window);
  }
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  add_style(widget, window_style(w));
  set_icon(window, assets);
  gtk_container_add(GTK_CONTAINER(widget), content);

  // The state belongs to the widget through this data key; its destroy notify deletes it, and
  // every handler below gets the same raw pointer.
  auto* state = new WindowState{std::move(events)};
  g_object_set_data_full(G_OBJECT(widget), "mv-window-state", state,
                         [](gpointer data) { delete static_cast<WindowState*>(data); });
  // Connected before the window is shown, so the first configure event after showing already
  // reaches report_size.
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroyed), state);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active_changed), state);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), state);

  gtk_widget_show_all(widget);
  gtk_window_present(window);
  return widget;
}

namespace {

std::string json_bool(bool value) { return value ? "true" : "false"; }

// Before the window is realised there is no GdkWindow; no state bits are then reported, so
// is_minimized and is_fullscreen answer false.
GdkWindowState surface_state(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface ? gdk_window_get_state(surface) : GdkWindowState(0);
}

using Operation = WindowOperation (*)(GtkWindow*, const GdkEvent*);

// `json` must already be JSON text; flag and done build on it for booleans and null.
WindowOperation value(std::string json) { return {Answer::value(std::move(json))}; }
WindowOperation flag(bool on) { return value(json_bool(on)); }
WindowOperation done() { return {Answer::null()}; }

// Uses the press's button, root coordinates and time so the move drag continues the press the page
// saw.
WindowOperation start_dragging(GtkWindow* window, const GdkEvent* press) {
  // The drag continues the press the page saw; without one there is nothing to follow.
  guint button = 0;
  double x = 0, y = 0;
  if (!press || !gdk_event_get_button(press, &button) || !gdk_event_get_root_coords(press, &x, &y)) {
    return {Answer::error("no mouse press to drag the window from")};
  }
  gtk_window_begin_move_drag(window, static_cast<int>(button), static_cast<int>(x), static_cast<int>(y),
                             gdk_event_get_time(press));
  return done();
}

WindowOperation toggle_maximize(GtkWindow* window, const GdkEvent*) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return done();
}

// gtk_window_get_size is in logical pixels; multiplying by the scale gives device pixels, e.g. 800
// by 600 at scale 2 answers {"width":1600,"height":1200}. Inner and outer size give the same
// answer.
WindowOperation size(GtkWindow* window, const GdkEvent*) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return value(fmt::format("{{\"width\":{},\"height\":{}}}", width * scale, height * scale));
}

// The capability queries mapped to this answer true whatever the window's state.
WindowOperation always(GtkWindow*, const GdkEvent*) { return flag(true); }

// Built once on first call; the keys view string literals, so they outlive the table, and find can
// take the command's string_view directly.
const std::map<std::string_view, Operation>& operations() {
  static const std::map<std::string_view, Operation> table{
      {"is_maximized", [](GtkWindow* w, const GdkEvent*) { return flag(gtk_window_is_maximized(w)); }},
      {"minimize",
       [](GtkWindow* w, const GdkEvent*) {
         gtk_window_iconify(w);
         return done();
       }},
      {"toggle_maximize", toggle_maximize},
      {"internal_toggle_maximize", toggle_maximize},
      {"start_dragging", start_dragging},
      {"close", [](GtkWindow*, const GdkEvent*) { return WindowOperation{Answer::null(), true}; }},
      {"is_minimized",
       [](GtkWindow* w, const GdkEvent*) { return flag(surface_state(w) & GDK_WINDOW_STATE_ICONIFIED); }},
      {"is_fullscreen",
       [](GtkWindow* w, const GdkEvent*) { return flag(surface_state(w) & GDK_WINDOW_STATE_FULLSCREEN); }},
      {"is_focused", [](GtkWindow* w, const GdkEvent*) { return flag(gtk_window_is_active(w)); }},
      {"is_visible", [](GtkWindow* w, const GdkEvent*) { return flag(gtk_widget_is_visible(GTK_WIDGET(w))); }},
      // Decorated by the system only: a client-side edge is no title bar.
      {"is_decorated",
       [](GtkWindow* w, const GdkEvent*) { return flag(!gtk_window_get_titlebar(w) && gtk_window_get_decorated(w)); }},
      {"is_resizable", always},
      {"is_maximizable", always},
      {"is_minimizable", always},
      {"is_closable", always},
      {"is_enabled", always},
      {"is_always_on_top", [](GtkWindow*, const GdkEvent*) { return flag(false); }},
      {"title",
       [](GtkWindow* w, const GdkEvent*) {
         const char* title = gtk_window_get_title(w);
         // A window without a title answers the empty string rather than null.
         return value(json::quote(title ? title : ""));
       }},
      {"scale_factor",
       [](GtkWindow* w, const GdkEvent*) {
         return value(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
       }},
      {"inner_size", size},
      {"outer_size", size},
  };
  return table;
}

}  // namespace

// An unknown command answers not_found naming "plugin:window|" plus the command; "close" closes
// nothing here, it only sets the flag for the caller.
WindowOperation window_operation(GtkWindow* window, std::string_view command, const GdkEvent* last_press) {
  const auto& table = operations();
  auto it = table.find(command);
  if (it == table.end()) return {Answer::not_found("plugin:window|" + std::string(command))};
  return it->second(window, last_press);
}

}  // namespace mv
