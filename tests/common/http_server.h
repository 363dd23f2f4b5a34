// HTTP fixtures on 127.0.0.1 only, each on a free port chosen by binding
// port 0.
//
// HttpServer is a cpp-httplib server with canned replies by path; it honours
// Range requests the way a file host does (206 with Content-Range) and
// records every request it sees. Given a LoopbackCertificate it speaks https. ScriptedServer is a bare socket server for
// what a well-behaved server never does: a 200 that ignores Range, a body
// shorter than announced, a body that stalls, a server that never answers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopback_listener.h"
#include "common/temp_dir.h"

namespace httplib {
class Server;
}

namespace mv::testing {

struct Reply {
  Reply() = default;
  // Positional, as in `Reply{302, "", "text/plain", {{"Location", "/b"}}}`:
  // a constructor rather than an aggregate, so a reply names only the fields
  // it needs without leaving the rest uninitialized in the compiler's eyes.
  Reply(int status, std::string body, std::string content_type = "application/octet-stream",
        std::vector<std::pair<std::string, std::string>> headers = {}, std::function<void()> before = {},
        std::optional<size_t> cut_after = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)),
        before(std::move(before)),
        cut_after(cut_after) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Runs in the server thread before the reply is sent.
  std::function<void()> before;
  // When set, the head announces the whole body but the connection is cut
  // after this many bytes of it.
  std::optional<size_t> cut_after;
};

// A 200 answer with `body` as `content_type`, running `before` first.
Reply make_reply(std::string body, std::string content_type, std::function<void()> before = {});

// A self-signed certificate for 127.0.0.1 (ECDSA P-256) and its key, as PEM
// files in a temporary folder. A client trusts the test server by taking
// `cert()` as its list of authorities. `hosts` are further names it holds,
// for a client that reaches those hosts at 127.0.0.1 (HttpSettings::connect_to).
class LoopbackCertificate {
 public:
  explicit LoopbackCertificate(const std::vector<std::string>& hosts = {});
  const std::filesystem::path& cert() const { return cert_; }
  const std::filesystem::path& key() const { return key_; }

 private:
  TempDir dir_;
  std::filesystem::path cert_;
  std::filesystem::path key_;
};

struct SeenRequest {
  std::string path;
  std::optional<std::string> range;  // the Range header, when sent
  std::string user_agent;
};

class HttpServer {
 public:
  // Plain http, or https with `tls` (which must outlive the constructor only).
  explicit HttpServer(const LoopbackCertificate* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves `reply` for GET `path` (replacing any earlier reply). Paths
  // without a reply answer 404.
  void set(const std::string& path, Reply reply);
  // "http://127.0.0.1:<port><path>", or "https://..." with a certificate.
  std::string url(std::string_view path) const;
  std::vector<SeenRequest> requests();
  void clear_requests();
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> requests_;
};

// One accepted connection of a ScriptedServer.
class Connection {
 public:
  Connection(int fd, std::string request_head, const std::atomic<bool>& stopping, std::mutex& mutex,
             std::condition_variable& stopped)
      : fd_(fd), request_head_(std::move(request_head)), stopping_(stopping), mutex_(mutex), stopped_(stopped) {}
  const std::string& request_head() const { return request_head_; }
  // The value of a request header (case-insensitive name), if sent.
  std::optional<std::string> header(std::string_view name) const;
  // Sends bytes; false once the peer has gone.
  bool send(std::string_view bytes);
  // Holds the connection open, sending nothing, until the server stops.
  void hang();

 private:
  int fd_;
  std::string request_head_;
  const std::atomic<bool>& stopping_;
  std::mutex& mutex_;
  std::condition_variable& stopped_;
};

class ScriptedServer {
 public:
  using Script = std::function<void(Connection&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url(std::string_view path) const;
  // Request heads in arrival order.
  std::vector<std::string> request_heads();

 private:
  void serve(int fd);

  Script script_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::string> heads_;
  // Last: it serves connections from its construction on.
  LoopbackListener listener_;
};

}  // namespace mv::testing
