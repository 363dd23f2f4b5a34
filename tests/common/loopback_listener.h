// A TCP listener on 127.0.0.1, on a port the system picks, that serves each
// connection on a thread of its own: the accept loop the tests' raw servers
// share. When it stops it shuts down every socket it knows, so a connection
// blocked in recv or send returns, joins every thread, then closes the
// sockets (they stay open until then, so a shutdown never reaches a reused
// descriptor number).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mv::testing {

class LoopbackListener {
 public:
  using Serve = std::function<void(int fd)>;
  // `what` names the server in the error thrown when no port can be bound.
  LoopbackListener(std::string_view what, Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_; }
  // Another socket a connection opened, shut down and closed with the rest;
  // false (and the caller closes it) once the listener is stopping.
  bool track(int fd);
  // Stops accepting and ends every connection; a second call does nothing.
  // An owner whose `serve` uses its own members calls it first thing in its
  // destructor.
  void stop();

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A listener that answers nothing and counts the connections it accepts: a
// service of this computer that a refused address points at, so a test sees
// that not even a connection reached it. A connection is counted before it
// is closed, so a client that saw it close finds it counted.
class CountingListener {
 public:
  CountingListener() : listener_("counting listener", [this](int) { connections_++; }) {}
  int port() const { return listener_.port(); }
  int connections() const { return connections_; }

 private:
  std::atomic<int> connections_{0};
  // Last: it serves connections from its construction on.
  LoopbackListener listener_;
};

// Sends all of `bytes`; false once the peer has gone.
bool send_all(int fd, std::string_view bytes);

}  // namespace mv::testing
