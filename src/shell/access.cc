#include "shell/access.h"

#include <fmt/format.h>

#include <initializer_list>

namespace mv {
namespace {

struct Part {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The commands each part grants the window "main": the core default sets, the
// window actions of the page's own title bar, the open and message dialogs,
// opening links, restarting the process and the self-update. Saving through a
// dialog, opening paths, ending the process and changing the window beyond
// the title bar's needs are not granted.
const Part kAllowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
      "theme", "title", "toggle_maximize"}},
    {"dialog", {"message", "open"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

const std::string_view kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

AccessLists main_window_access() {
  AccessLists lists;
  for (const auto& part : kAllowed) {
    for (auto command : part.commands) lists.allowed.insert(fmt::format("plugin:{}|{}", part.name, command));
  }
  for (auto url : kOpenerUrls) lists.opener_urls.emplace_back(url);
  return lists;
}

std::optional<std::string> refuse_command(const AccessLists& lists, const Caller& caller, std::string_view name) {
  // The program's own commands need no entry, but only the local page may call them.
  if (!name.starts_with("plugin:") && caller.local_page) return std::nullopt;
  if (caller.local_page && caller.window == kMainWindow && lists.allowed.contains(name)) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", name);
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear enough for addresses.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> refuse_url(const AccessLists& lists, std::string_view url,
                                      const std::optional<std::string>& with) {
  bool matches = false;
  for (const auto& pattern : lists.opener_urls) matches = matches || wildcard_match(pattern, url);
  if (matches && !with) return std::nullopt;
  return fmt::format("Not allowed to open url {}{}", url, with ? fmt::format(" with {}", *with) : "");
}

}  // namespace mv
