// The launcher's one window: frameless (the page draws its title bar), with
// a thin visible edge or a shadow, resize handles and cursors on every edge
// and corner, the page's background colour until the page paints, and the
// window operations the page's title bar calls.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "commands/answer.h"
#include "shell/assets.h"
#include "shell/context.h"

namespace mv {

// What the window reports; each runs on the main loop.
struct WindowEvents {
  std::function<void(bool active)> focus_changed;
  // The inner size, whenever it or the maximised state changes.
  std::function<void(int width, int height)> resized;
  std::function<void()> destroyed;
};

// Makes the window around `content`, shows it and returns it. Without system
// decorations the window decorates itself on the client side: GTK draws the
// edge (a 1 px line, or a shadow where the screen composites) and gives the
// edges and corners their resize cursors and drags.
GtkWidget* open_main_window(const WindowSettings& settings, const AssetTable& assets, GtkWidget* content,
                            WindowEvents events);

// The style that draws the window's edge; the window's own background is
// `settings`' colour.
std::string window_style(const WindowSettings& settings);

// One window operation of the page ("plugin:window|<command>"). `last_press`
// is the page's last button press, which a drag continues. `close` is set
// when the window must close once the answer is sent.
struct WindowOperation {
  Answer answer;
  bool close = false;
};
WindowOperation window_operation(GtkWindow* window, std::string_view command, const GdkEvent* last_press);

}  // namespace mv
