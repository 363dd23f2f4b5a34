// The one HTTP client of the process, and the two text fetches on top of it.
//
// Every request is a GET. The client speaks https only, first address and
// every redirect alike, and stops after 10 redirects; a test build has a
// switch for plain http to a loopback host (see HttpClient), and even then a
// redirect never leads from https to plain http. Certificates are always
// verified. A response head must arrive within the head time-out, and a body
// that sends nothing for the stall time-out fails, while a slow body that keeps moving never does. Only
// the origin's response counts: a proxy's answer to CONNECT never reaches a
// sink. A 3xx answer that is not followed (no Location) is an error, never
// the document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/version.h"

namespace mv {

struct HttpSettings {
  std::string user_agent = "marrowvane-launcher/" + std::string(launcher_version());
  std::chrono::milliseconds connect_timeout{15'000};
  // From the start of a request (or the end of a redirect's head) until the
  // status line and every header have arrived.
  std::chrono::milliseconds head_timeout{30'000};
  // The longest silence allowed between body bytes.
  std::chrono::milliseconds stall_timeout{60'000};
  // The longest a text fetch (fetch_text, fetch_mods_text) may take in all,
  // redirects included: small documents that trickle in must not hold their
  // thread for ever. Downloads have no total limit.
  std::chrono::milliseconds text_deadline{120'000};
  long max_redirects = 10;
  // A PEM file of the authorities that sign server certificates, in place of
  // the system's list; empty for the system's.
  std::string ca_file;
  // curl's CONNECT_TO entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT":
  // where each named host is reached. Empty in a shipped build; test builds
  // send every host to a loopback server with it.
  std::vector<std::string> connect_to;
};

// A proxy for every request, or direct connections when `url` is empty.
struct ProxyChoice {
  std::string url;
  std::string no_proxy;  // comma-separated hosts reached directly
};

// The proxy the environment names: the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set, is valid
// UTF-8 and parses as a proxy address; NO_PROXY, else no_proxy.
ProxyChoice proxy_from_environment();

// What the caller learns of the final response before its body.
struct ResponseHead {
  long status = 0;
  std::string content_type;                  // "" when absent
  std::optional<std::string> content_range;  // the raw header value
  std::optional<uint64_t> content_length;     // when announced as a plain number
};

// How a request failed.
struct HttpError {
  enum class Kind {
    Request,  // no usable response: connection, time-out, TLS, redirects, URL
    Status,   // the server answered 400 or above
    Body,     // the body broke off or stalled after the head had arrived
    Sink,     // the receiver refused the data (its own error, unchanged)
  };
  Kind kind = Kind::Request;
  Error error;
  long status = 0;  // for Kind::Status
};

// Receives one response. `head` is called once, before any body bytes;
// `data` with each piece of the body (at most 64 KiB). `poll` is called
// while the transfer waits, so a cancel is seen even when no bytes come.
// A failed call ends the transfer with that error as Kind::Sink.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status head(const ResponseHead& head) = 0;
  virtual Status data(std::span<const char> bytes) = 0;
  virtual Status poll() { return {}; }
};

class HttpClient {
 public:
  HttpClient(HttpSettings settings, ProxyChoice proxy);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of `url`, with `Range: <range>` when given. Responses of 400 and
  // above fail as Kind::Status before any body reaches the sink.
  std::expected<void, HttpError> get(std::string_view url, const std::optional<std::string>& range,
                                     BodySink& sink) const;

  const HttpSettings& settings() const { return settings_; }

#ifdef LAUNCHER_TEST_BUILD
  // Test builds only, and off until a test turns it on: plain http to a
  // loopback host, for the suites' servers on 127.0.0.1. Once a chain of
  // redirects has reached https it stays https, the switch on or not.
  // Returns the setting it replaces. A player's build has no such switch.
  bool allow_plain_http_to_loopback(bool allow) { return plain_http_.exchange(allow); }
#endif

 private:
  bool plain_http_allowed() const;

  struct Shared;
  HttpSettings settings_;
  ProxyChoice proxy_;
  std::unique_ptr<Shared> shared_;
#ifdef LAUNCHER_TEST_BUILD
  std::atomic<bool> plain_http_{false};
#endif
};

// The shared client, built with the default settings and the environment's
// proxy on the first call of the process; every later call returns it.
HttpClient& http_agent();
// Builds a client with the default settings (the once-only body of http_agent).
// A test build also takes MARROWVANE_TEST_CONNECT_TO ("ADDRESS:PORT": every
// host is reached there) and MARROWVANE_TEST_CA_FILE (the authorities to
// trust), so the whole program can run against a loopback server; a shipped
// build reads neither.
std::unique_ptr<HttpClient> create_http_agent();

// Bodies read as text stay below this many bytes.
inline constexpr uint64_t kTextBodyLimit = 10 * 1024 * 1024;

// The whole body as text. Request failures, and a fetch that is not done
// within the client's text deadline, read "cannot read <url>: ..."; body
// failures (too large, not UTF-8, broken off) carry no context. A `text/*`
// body has each byte of an invalid UTF-8 sequence replaced by "?"; any other
// body must be valid UTF-8. When `cancel` is given and becomes true, the
// fetch ends with the cancellation (seen within about a second even while
// nothing arrives).
Result<std::string> fetch_text(std::string_view url);
Result<std::string> fetch_text(const HttpClient& client, std::string_view url,
                               const std::atomic<bool>* cancel = nullptr);

// The same, but a 404 answer gives nothing: the document does not exist.
Result<std::optional<std::string>> fetch_mods_text(std::string_view url);
Result<std::optional<std::string>> fetch_mods_text(const HttpClient& client, std::string_view url,
                                                   const std::atomic<bool>* cancel = nullptr);

// True for a host name of this computer: localhost, 127.0.0.0/8, ::1.
bool is_loopback_host(std::string_view host);

}  // namespace mv
