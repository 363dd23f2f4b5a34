// A forward proxy on 127.0.0.1 that speaks only CONNECT, as a corporate
// proxy does for https: it answers "HTTP/1.1 200 Connection established"
// with a header of its own, then relays bytes both ways. It tunnels to
// 127.0.0.1 only and refuses any other target with 403.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/loopback_listener.h"

namespace mv::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", for a client's proxy setting or HTTPS_PROXY.
  std::string url() const;
  // The "host:port" of every CONNECT request, in arrival order.
  std::vector<std::string> targets();

 private:
  void serve(int client);

  std::mutex mutex_;
  std::vector<std::string> targets_;
  // Last: it serves connections from its construction on.
  LoopbackListener listener_;
};

}  // namespace mv::testing
