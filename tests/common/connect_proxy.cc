#include "common/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace mv::testing {
namespace {

// "CONNECT 127.0.0.1:443 HTTP/1.1" -> the port, when the target is this computer.
std::optional<int> loopback_port(std::string_view target) {
  // rfind takes the last colon, so "localhost:8080" gives 8080. "localhost:0", "localhost:80x" and
  // "example.org:443" give nullopt.
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  int port = 0;
  std::string_view digits = target.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() : listener_("test proxy", [this](int client) { serve(client); }) {}

ConnectProxy::~ConnectProxy() { listener_.stop(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

// Returns a copy taken under the lock, since serve appends to targets_ while clients are being
// served.
std::vector<std::string> ConnectProxy::targets() {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16 * 1024];
  size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  // Bytes read past the blank line already belong to the tunnel and are forwarded to the origin
  // once it is connected.
  std::string early = head.substr(end + 4);  // bytes the client sent after its head, if any
  std::string_view line(head.data(), head.find("\r\n"));
  if (!line.starts_with("CONNECT ")) {
    send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  // The target is recorded before it is checked, so refused requests also appear in targets().
  std::string_view target = line.substr(8, line.find(' ', 8) - 8);
  {
    std::lock_guard lock(mutex_);
    targets_.emplace_back(target);
  }
  auto port = loopback_port(target);
  int origin = port ? connect_loopback(*port) : -1;
  if (origin < 0) {
    send_all(client, port ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                          : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  // When the listener refuses to track the origin socket, it is closed here and serving ends.
  if (!listener_.track(origin)) {
    ::close(origin);
    return;
  }
  if (!send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: loopback-test-proxy\r\n\r\n") ||
      !send_all(origin, early)) {
    ::shutdown(origin, SHUT_RDWR);
    return;
  }
  // Relays until either side closes; the destructor's shutdown ends the wait.
  pollfd fds[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
  while (!listener_.stopping()) {
    if (::poll(fds, 2, 200) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; i++) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n)))) done = true;
    }
    if (done) break;
  }
  ::shutdown(origin, SHUT_RDWR);
}

}  // namespace mv::testing
