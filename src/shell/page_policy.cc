/*
 * Guards the web view with signal handlers that guard_view connects: navigations go ahead only to
 * the page's own origin, as is_page_uri judges it, while new windows, downloads and permission
 * requests are refused and the context menu is pruned. Handlers that decide return TRUE so WebKit
 * applies no default of its own.
 */
#include "shell/page_policy.h"

#include <vector>

#include "shell/gobject.h"
#include "shell/assets.h"

namespace mv {
namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (may_navigate_to(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // A response is used only when WebKit can show its MIME type; any other is ignored rather than
    // left to WebKit's default. Decision types not listed here return FALSE and get that default.
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Returning null tells WebKit no view was made, so window.open opens nothing.
GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// Every permission, whether camera, location or notifications, is denied.
gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The page suppresses the menu where it wants none; what is left never
// leaves the page: no new windows, downloads or history moves.
gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static const WebKitContextMenuAction kDropped[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  // Items are gathered first and removed afterwards, because removing them while walking the
  // menu's item list would break the walk.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (auto dropped : kDropped) {
      if (action == dropped) drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // TRUE suppresses the menu, so it shows only if an item survived: a menu of only Back, Forward
  // and Reload shows nothing.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  GOwned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && kPageScheme == scheme && kPageHost == host && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool may_navigate_to(const char* uri) { return is_page_uri(uri); }

void guard_view(WebKitWebView* view, WebKitWebContext* context) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(create_view), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(permission_request), nullptr);
  // Connected on the web context rather than the view, so it cancels downloads from any view
  // sharing that context.
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
}

}  // namespace mv
