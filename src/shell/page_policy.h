// What the web view may do: it shows the page of the launcher's own origin
// and nothing else. No navigation away (not even to an empty document), no
// new window, no download, no permission, and a context menu with nothing
// that leaves the page.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace mv {

// An address of the page's own origin: app://localhost, no port, no user.
bool is_page_uri(const char* uri);

// Whether a navigation to `uri` may go ahead: only the page's own origin may
// be the document, so `about:blank` or `about:srcdoc` cannot blank the window.
bool may_navigate_to(const char* uri);

// Connects the rules to the view and its context.
void guard_view(WebKitWebView* view, WebKitWebContext* context);

}  // namespace mv
