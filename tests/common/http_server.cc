/*
 * Builds the HTTP test fixtures. LoopbackCertificate generates a self-signed key pair with
 * OpenSSL. HttpServer wraps cpp-httplib with one GET handler that logs each request and serves the
 * reply stored for its path. ScriptedServer reads each request head on a LoopbackListener worker
 * thread, logs it, and hands a Connection to the test's script. Connection shares the server's
 * stop flag, mutex and condition variable, so a script parked in `hang` is released when the
 * server is destroyed.
 */
#include "common/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace mv::testing {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so the key and certificate are freed
// when `need` throws partway through.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, which matches a self-signed certificate.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  need(ext && X509_add_ext(cert, ext.get(), -1) == 1, value);
}

// The file is always closed before the check. The PEM writers return 1 on success.
void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "wb");
  need(file != nullptr, "open");
  int ok = write(file);
  need(std::fclose(file) == 0 && ok == 1, "write");
}

}  // namespace

Reply make_reply(std::string body, std::string content_type, std::function<void()> before) {
  Reply r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  r.before = std::move(before);
  return r;
}

LoopbackCertificate::LoopbackCertificate(const std::vector<std::string>& hosts) : cert_(dir_ / "cert.pem"), key_(dir_ / "key.pem") {
  KeyPtr key(EVP_EC_gen("P-256"));
  need(key != nullptr, "key");
  CertPtr cert(X509_new());
  need(cert != nullptr, "certificate");
  // The version is zero-based, so 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one hour ago to one day ahead, so small clock differences do not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // CA:TRUE lets the certificate act as its own authority for a client that trusts `cert()`.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  std::string names = "IP:127.0.0.1";
  for (const std::string& host : hosts) names += ",DNS:" + host;
  add_extension(cert.get(), NID_subject_alt_name, names.c_str());
  need(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
  write_pem(cert_, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(key_, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

HttpServer::HttpServer(const LoopbackCertificate* tls) {
  if (tls != nullptr) {
    auto secure = std::make_unique<httplib::SSLServer>(tls->cert().c_str(), tls->key().c_str());
    if (!secure->is_valid()) throw std::runtime_error("cannot start a test HTTPS server");
    server_ = std::move(secure);
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the lookup, so paths that answer 404 appear in `requests()`
      // as well.
      SeenRequest seen{req.path, std::nullopt, req.get_header_value("User-Agent")};
      if (req.has_header("Range")) seen.range = req.get_header_value("Range");
      requests_.push_back(std::move(seen));
      auto it = replies_.find(req.path);
      if (it != replies_.end()) {
        // The reply is copied under the lock, so `before` runs unlocked. A hook that blocks, or
        // that calls `set`, does not stall other requests.
        reply = it->second;
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (reply.before) reply.before();
    // A 200 is left for httplib to set, so a Range request gets its 206.
    if (reply.status != 200) res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.cut_after) {
      size_t cut = *reply.cut_after;
      std::string body = reply.body;
      // The head announces the full size. If httplib asks for offset 0 and length 10 of a 10-byte
      // body with a cut of 4, the provider writes 4 bytes and returns false.
      res.set_content_provider(body.size(), reply.content_type,
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t end = std::min(offset + length, cut);
                                 if (offset < end) sink.write(body.data() + offset, end - offset);
                                 return end == offset + length;  // false drops the connection
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  });
  // One request per connection: a client's idle pooled connection would
  // otherwise hold the server's stop for the keep-alive time.
  server_->set_keep_alive_max_count(1);
  // Binding picks a free port. A value of zero or less means no port could be bound.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a test HTTP server on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  // Stopping ends `listen_after_bind`, which lets the join return.
  server_->stop();
  thread_.join();
}

void HttpServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string HttpServer::url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<std::string> Connection::header(std::string_view name) const {
  // Skips the request line. Each following line is matched as `Name:value`, with the name compared
  // case-insensitively. For "GET / HTTP/1.1\r\nRange: bytes=5-\r\n\r\n", `header("range")` gives
  // "bytes=5-". Only leading spaces are trimmed from the value.
  size_t start = request_head_.find("\r\n");
  while (start != std::string::npos && start + 2 < request_head_.size()) {
    size_t end = request_head_.find("\r\n", start + 2);
    if (end == std::string::npos) break;
    std::string_view line(request_head_.data() + start + 2, end - start - 2);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    start = end;
  }
  return std::nullopt;
}

bool Connection::send(std::string_view bytes) { return send_all(fd_, bytes); }

void Connection::hang() {
  std::unique_lock lock(mutex_);
  // The flag is set under this same mutex before the notification, so a wake-up cannot be missed.
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

ScriptedServer::ScriptedServer(Script script)
    : script_(std::move(script)), listener_("scripted server", [this](int fd) { serve(fd); }) {}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    // Stopping and waking hanging scripts must come before `listener_.stop()`, which joins the
    // workers and would otherwise wait forever on a script stuck in `hang`.
    stopping_ = true;
  }
  stopped_.notify_all();
  listener_.stop();
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
}

std::vector<std::string> ScriptedServer::request_heads() {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ScriptedServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  // The request is read until the blank line. Any body bytes that arrive in the same reads stay in
  // the head string.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A peer that closes before finishing its head is neither recorded nor scripted.
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  Connection connection(fd, head, stopping_, mutex_, stopped_);
  script_(connection);
}

}  // namespace mv::testing
