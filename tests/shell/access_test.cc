/*
 * Tests the shell's access rules for calls from the page. main_window_access builds the lists, and
 * refuse_command decides whether a command name may run for a given caller. refuse_url decides
 * which addresses the opener may open, and wildcard_match does star matching on its own. Admission
 * is std::nullopt and a refusal is its exact message text, so any change of wording fails these
 * tests as surely as a changed rule.
 */
#include "shell/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

// Caller with the first field true and the window label "main"; a later test flips the field to
// false to make a remote caller, and another swaps the label to show the grant is tied to this
// window.
const Caller kPage{true, "main"};

// Builds the full shell name, so plugin("window", "close") gives "plugin:window|close", the same
// form the page sends.
std::string plugin(std::string_view part, std::string_view command) {
  return "plugin:" + std::string(part) + "|" + std::string(command);
}

TEST(AccessLists, TheMainWindowMayCall105ShellCommands) {
  auto lists = main_window_access();
  EXPECT_EQ(lists.allowed.size(), 105u);
  // Only plugin names are listed, so the app's own commands such as "games" are admitted by the
  // caller check instead.
  for (const auto& name : lists.allowed) EXPECT_TRUE(name.starts_with("plugin:")) << name;
}

TEST(AccessLists, ThePagesThirteenShellCommandsAreAdmitted) {
  auto lists = main_window_access();
  const char* page_calls[] = {
      "plugin:event|listen",    "plugin:event|unlisten",          "plugin:window|close",
      "plugin:window|is_maximized", "plugin:window|minimize",     "plugin:window|start_dragging",
      "plugin:window|toggle_maximize", "plugin:dialog|message",   "plugin:dialog|open",
      "plugin:opener|open_url", "plugin:process|restart",         "plugin:updater|check",
      "plugin:updater|download_and_install",
  };
  // The count pins the array, so an entry dropped or added by mistake fails here rather than
  // silently shrinking the check.
  EXPECT_EQ(std::size(page_calls), 13u);
  for (const char* name : page_calls) EXPECT_EQ(refuse_command(lists, kPage, name), std::nullopt) << name;
}

TEST(AccessLists, EverythingNotGrantedIsRefusedWithTheAclText) {
  auto lists = main_window_access();
  struct Part {
    const char* name;
    std::vector<const char*> commands;
  } refused[] = {
      {"app",
       {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"dialog", {"save"}},
      {"opener", {"open_path"}},
      {"process", {"exit"}},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"window",
       {"center",
        "create",
        "destroy",
        "hide",
        "maximize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_resize_dragging",
        "unmaximize",
        "unminimize"}},
  };
  // Counts every refused name so the table cannot lose a row unnoticed: 8 app, 1 dialog, 1 opener,
  // 1 process, 14 webview and 47 window commands make 72.
  size_t count = 0;
  for (const auto& part : refused) {
    for (const char* command : part.commands) {
      std::string name = plugin(part.name, command);
      EXPECT_EQ(refuse_command(lists, kPage, name), "Command " + name + " not allowed by ACL");
      ++count;
    }
  }
  EXPECT_EQ(count, 72u);
}

TEST(AccessLists, NeighboursOfRefusedCommandsRun) {
  auto lists = main_window_access();
  for (const char* name : {"plugin:window|toggle_maximize", "plugin:opener|reveal_item_in_dir",
                           "plugin:process|restart", "plugin:dialog|open", "plugin:path|join", "plugin:tray|new",
                           "plugin:updater|install", "plugin:menu|popup", "plugin:resources|close"}) {
    // Each of these shares a part with a refused command, as window|toggle_maximize does with
    // window|maximize and process|restart with process|exit, or comes from a part with nothing
    // refused; a prefix or part-wide rule would wrongly refuse them.
    EXPECT_EQ(refuse_command(lists, kPage, name), std::nullopt) << name;
  }
  // Names match exactly: other spellings and unknown parts are refused.
  for (const char* name : {"plugin:window|Toggle_maximize", "plugin:window|toggle_maximize ", "plugin:shell|execute",
                           "plugin:dialog|", "plugin:", "plugin:fs|read_file"}) {
    // Mixed case, a trailing space, an empty command and a bare prefix are all refused, as is an
    // unknown part.
    EXPECT_EQ(refuse_command(lists, kPage, name), "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(AccessLists, OwnCommandsPassForTheLocalPageOnly) {
  auto lists = main_window_access();
  // A local page from the main window passes any name without the plugin prefix, known or not.
  EXPECT_EQ(refuse_command(lists, kPage, "games"), std::nullopt);
  EXPECT_EQ(refuse_command(lists, kPage, "no_such_command"), std::nullopt);  // dispatch answers not-found
  Caller remote{false, "main"};
  // The same names from a non-local caller are refused, whether they are the app's own commands or
  // plugin commands.
  EXPECT_EQ(refuse_command(lists, remote, "games"), "Command games not allowed by ACL");
  EXPECT_EQ(refuse_command(lists, remote, "plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(AccessLists, ShellCommandsFromAnotherWindowAreRefused) {
  auto lists = main_window_access();
  Caller other{true, "settings"};
  // A local page in another window is refused even a command the main window may call.
  EXPECT_EQ(refuse_command(lists, other, "plugin:window|minimize"),
            "Command plugin:window|minimize not allowed by ACL");
}

TEST(Opener, OpensOnlyTheFourPatterns) {
  auto lists = main_window_access();
  for (const char* url : {"https://marrowvane.example.org/news", "http://example.org", "mailto:someone@example.org",
                          "tel:+441234", "https://", "https://a/b?c=d#e"}) {
    EXPECT_EQ(refuse_url(lists, url), std::nullopt) << url;
  }
  for (const char* url : {"file:///etc/passwd", "HTTPS://example.org", "Https://example.org", "javascript:alert(1)",
                          "ftp://example.org", " https://example.org", "app://localhost/index.html", "",
                          "/usr/bin/xterm", "https:/example.org"}) {
    EXPECT_EQ(refuse_url(lists, url), "Not allowed to open url " + std::string(url)) << url;
  }
}

TEST(Opener, NamingAProgramIsRefusedAndNamedInTheText) {
  auto lists = main_window_access();
  // When a program is named, the text gains " with <program>" after the address.
  EXPECT_EQ(refuse_url(lists, "file:///tmp", std::string("xdg-open")), "Not allowed to open url file:///tmp with xdg-open");
  // Even a matching address never opens through a program the page names.
  EXPECT_EQ(refuse_url(lists, "https://example.org", std::string("sh")),
            "Not allowed to open url https://example.org with sh");
}

TEST(Wildcard, StarMatchesAnyRunAndCaseCounts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://x/y/z", true}, {"https://*", "https://", true},   {"https://*", "http://x", false},
      {"*", "", true},                       {"a*b*c", "aXbYc", true},          {"a*b*c", "aXbY", false},
      {"a*c", "abcbc", true},                {"mailto:*", "MAILTO:x", false},   {"tel:*", "tel", false},
      {"a**b", "ab", true},                  {"abc", "abc", true},              {"abc", "abcd", false},
  };
  // "a*c" on "abcbc" needs the star to stretch past the first c to take "bcb"; stopping at the
  // first c would leave "bc" over. "tel:*" refuses "tel" because the literal prefix must be
  // present whole, "a**b" matches "ab" with both stars empty, and without a star the whole text
  // must match, so "abcd" fails "abc".
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace mv
