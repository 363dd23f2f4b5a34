// Opens an HTTP client (the shared one unless told) to plain http on
// 127.0.0.1 while it lives, for the suites' plain servers; given false, it
// keeps the client as closed as a player's build is. Either way the earlier
// setting comes back at the end. For the releases layer and above only.
#pragma once

#include "releases/http.h"

namespace mv::testing {

class PlainHttp {
 public:
  explicit PlainHttp(bool allow = true, HttpClient& client = http_agent())
      : client_(client), earlier_(client.allow_plain_http_to_loopback(allow)) {}
  ~PlainHttp() { client_.allow_plain_http_to_loopback(earlier_); }
  PlainHttp(const PlainHttp&) = delete;
  PlainHttp& operator=(const PlainHttp&) = delete;

 private:
  HttpClient& client_;
  bool earlier_;
};

}  // namespace mv::testing
