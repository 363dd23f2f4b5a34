// A forward proxy on 127.0.0.1 that speaks only CONNECT, as a corporate
// proxy does for https: it answers "HTTP/1.1 200 Connection established"
// with a header of its own, then relays bytes both ways. It tunnels to
// 127.0.0.1 only and refuses any other target with 403.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  void accept_loop();
  void serve(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace mv::testing
