/*
 * Checks may_navigate_to against a table of URIs: only the app scheme on bare localhost passes,
 * with any path or fragment, while a port, user info, a longer host, any other scheme, an about:
 * document, an empty string and a null pointer are all refused.
 */
#include "shell/page_policy.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(PagePolicy, OnlyThePagesOwnOriginMayBeTheDocument) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/index.html#settings", true},
      // An empty document would blank the window: a script could replace the page.
      {"about:blank", false},
      {"about:srcdoc", false},
      {"about:blank#x", false},
      {"app://localhost:8080/index.html", false},
      {"app://someone@localhost/index.html", false},
      {"app://localhost.example.org/", false},
      {"app://evil/", false},
      {"https://localhost/", false},
      {"http://ipc.localhost/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:app://localhost/0b1c", false},
      {"javascript:alert(1)", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // Printing the URI names the failing case, and a null one is shown as (null).
    EXPECT_EQ(may_navigate_to(c.uri), c.allowed) << (c.uri ? c.uri : "(null)");
  }
}

}  // namespace
}  // namespace mv
