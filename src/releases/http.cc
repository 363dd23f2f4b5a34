/*
 * Runs every GET of the process through libcurl and builds the two text fetches on it.
 * HttpClient::get checks the address, sets up one easy handle on the client's shared connection
 * pool, and then performs one hop at a time with curl's own redirect following off, so each
 * redirect target is checked again before it is fetched. A Transfer holds the state of the current
 * hop, and curl's header, write and progress callbacks feed it. Only the final 2xx head and its
 * body reach the caller's BodySink; redirect bodies are dropped, and other answers fail first.
 * TextSink collects a body under a total deadline and a cancel flag, and fetch_body turns its
 * errors into the messages callers see.
 */
#include "releases/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/text.h"

namespace mv {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must run before any curl handle exists; call_once makes concurrent first
// constructions of clients run it exactly once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A parsed URL's scheme and host, or why it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
};

Result<UrlParts> parse_url(std::string_view url, bool guess_scheme = false) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return fail("out of memory");
  std::string text(url);
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | (guess_scheme ? CURLU_DEFAULT_SCHEME : 0);
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), flags);
  UrlParts parts;
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = scheme;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) return fail("{} is not a valid address ({})", text, curl_url_strerror(rc));
  if (parts.host.empty()) return fail("{} is not a valid address (no host)", text);
  parts.scheme = ascii_lower(parts.scheme);
  return parts;
}

// The parts of an address the client may fetch: https, or plain http to
// this computer when `plain_http` (a test build's switch) allows it.
Result<UrlParts> check_allowed(std::string_view url, bool plain_http) {
  auto parts = parse_url(url);
  if (!parts) return fail(parts.error());
  if (parts->scheme == "https") return parts;
  if (parts->scheme == "http" && plain_http && is_loopback_host(parts->host)) return parts;
  return fail("{} is refused: only https addresses are fetched", url);
}

// 300, 304 and 305 are not in this list, so on_header fails them as Kind::Status rather than
// following them.
bool is_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The length check keeps line[name.size()] in range and requires the colon right after the name,
// so "Content-Typex:" does not match. Example: "content-length:  42\r\n" matches "Content-Length"
// and yields "42".
bool header_named(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  *value = v;
  return true;
}

// The state of one hop of one request, shared with curl's callbacks.
struct Transfer {
  const HttpSettings* settings = nullptr;
  CURL* easy = nullptr;
  BodySink* sink = nullptr;

  Clock::time_point head_started;
  Clock::time_point last_byte;
  bool head_done = false;   // this hop's head has fully arrived
  bool redirect = false;    // this hop is a redirect; its body is dropped
  bool body_started = false;
  size_t head_bytes = 0;
  std::string status_line;
  ResponseHead head;
  bool has_location = false;
  std::optional<HttpError> failure;  // why a callback stopped the transfer

  // Restarting the clock here gives each redirect hop its own head time-out. body_started is not
  // reset, because a hop that starts a body ends the redirect loop.
  void start_hop() {
    head_started = Clock::now();
    last_byte = head_started;
    head_done = false;
    redirect = false;
    head_bytes = 0;
    status_line.clear();
    head = ResponseHead{};
    has_location = false;
  }

  // The first reason wins, so a later callback cannot overwrite why the transfer was stopped.
  void stop(HttpError::Kind kind, Error error, long status = 0) {
    if (!failure) failure = HttpError{kind, std::move(error), status};
  }

  // The code of the status line "HTTP/1.1 206 Partial Content"; read here
  // rather than from curl, which may not have stored it yet at the head's end.
  long status_code() const {
    std::string_view line = status_line;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long code = 0;
    auto digits = line.substr(space + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec != std::errc() || end - digits.data() != 3) return 0;
    return code;
  }

  // Example: "HTTP/2 404 \r\n" trims to "404", which is not longer than the code, so the plain
  // "404" is returned.
  std::string status_text(long code) const {
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"; HTTP/2 has no reason phrase.
    std::string_view line = status_line;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
        rest.remove_suffix(1);
      }
      if (rest.size() > 3 && rest.substr(0, 3) == std::to_string(code)) return std::string(rest);
    }
    return std::to_string(code);
  }

  // One header line, the status line and the blank line that ends a head included.
  bool on_header(std::string_view line) {
    head_bytes += line.size();
    if (head_bytes > 64 * 1024) {
      stop(HttpError::Kind::Request, Error("the response head is larger than 64 KiB"));
      return false;
    }
    if (line.starts_with("HTTP/")) {
      status_line = std::string(line);
      head = ResponseHead{};
      has_location = false;
      return true;
    }
    std::string_view value;
    if (header_named(line, "Content-Type", &value)) head.content_type = std::string(value);
    else if (header_named(line, "Content-Range", &value)) head.content_range = std::string(value);
    else if (header_named(line, "Location", &value)) has_location = true;
    else if (header_named(line, "Content-Length", &value)) {
      uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) head.content_length = length;
    }
    // Only the blank line that ends a head gets past here; the decision about the status is made
    // once the whole head is known.
    if (line != "\r\n" && line != "\n") return true;

    long code = status_code();
    // A code of 0 from a malformed status line also lands here, which leaves head_done false, so
    // the head time-out still applies.
    if (code < 200) return true;  // an interim answer; the real head follows
    head_done = true;
    last_byte = Clock::now();
    // Returning true lets curl read and drop the redirect's body; get then asks curl for the next
    // address.
    if (is_redirect_status(code) && has_location) {
      redirect = true;
      return true;
    }
    if (code >= 300 && code < 400) {
      // Its body is a note about a document elsewhere, never the document.
      std::string why = has_location ? "is not a redirect the launcher follows" : "has no Location to follow";
      stop(HttpError::Kind::Status, Error(fmt::format("HTTP status {} {}", status_text(code), why)), code);
      return false;
    }
    if (code >= 400) {
      stop(HttpError::Kind::Status, Error(fmt::format("HTTP status {}", status_text(code))), code);
      return false;
    }
    // Only 2xx codes reach this point, so the sink sees status, headers and body of a final answer
    // and nothing else.
    head.status = code;
    body_started = true;
    if (auto ok = sink->head(head); !ok) {
      stop(HttpError::Kind::Sink, std::move(ok.error()));
      return false;
    }
    return true;
  }

  // last_byte moves even for dropped redirect bytes, so a slow redirect body does not count as a
  // stall.
  bool on_data(const char* data, size_t size) {
    last_byte = Clock::now();
    if (redirect || !body_started) return true;
    if (auto ok = sink->data(std::span<const char>(data, size)); !ok) {
      stop(HttpError::Kind::Sink, std::move(ok.error()));
      return false;
    }
    return true;
  }

  // libcurl calls the progress callback about once a second even when no bytes arrive, which is
  // how time-outs and the sink's cancel check fire on an idle connection. Before the head is done
  // only head_timeout applies; after it only stall_timeout applies.
  bool on_tick() {
    auto now = Clock::now();
    if (!head_done && now - head_started > settings->head_timeout) {
      stop(HttpError::Kind::Request,
           Error(fmt::format("no response head within {} ms", settings->head_timeout.count())));
      return false;
    }
    if (head_done && now - last_byte > settings->stall_timeout) {
      stop(HttpError::Kind::Body,
           Error(fmt::format("the server sent nothing for {} ms", settings->stall_timeout.count())));
      return false;
    }
    if (auto ok = sink->poll(); !ok) {
      stop(HttpError::Kind::Sink, std::move(ok.error()));
      return false;
    }
    return true;
  }
};

// Returning anything other than size * count makes curl abort the transfer; the reason is already
// stored in Transfer::failure.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_header(std::string_view(data, size * count)) ? size * count : 0;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_data(data, size * count) ? size * count : 0;
}

// A nonzero return aborts the transfer.
int tick_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->on_tick() ? 0 : 1;
}

// Keeps an easy handle for the length of one request.
struct EasyHandle {
  CURL* easy = curl_easy_init();
  ~EasyHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// Replaces each byte of every invalid UTF-8 sequence with "?".
std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = 1;
    while (n <= 4 && i + n <= s.size() && !is_valid_utf8(s.substr(i, n))) n++;
    if (n <= 4 && i + n <= s.size()) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += '?';
      i++;
    }
  }
  return out;
}

// Case-insensitive, so "Text/HTML; charset=utf-8" counts as text.
bool is_text_type(std::string_view content_type) {
  return content_type.size() >= 5 && strncasecmp(content_type.data(), "text/", 5) == 0;
}

// The deadline is fixed when the sink is built, so it covers every hop and redirect of the fetch.
// late_ lets fetch_body tell a deadline failure from other sink failures.
class TextSink : public BodySink {
 public:
  TextSink(std::chrono::milliseconds deadline, const std::atomic<bool>* cancel)
      : limit_(deadline), deadline_(Clock::now() + deadline), cancel_(cancel) {}

  Status head(const ResponseHead& head) override {
    content_type_ = head.content_type;
    return poll();
  }
  Status data(std::span<const char> bytes) override {
    // Using >= keeps the body strictly below kTextBodyLimit; a body of exactly 10 MiB fails.
    if (body_.size() + bytes.size() >= kTextBodyLimit) {
      return fail("the response is too large (10 MiB or more)");
    }
    body_.append(bytes.data(), bytes.size());
    return poll();
  }
  Status poll() override {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return fail(Error::cancelled());
    if (Clock::now() > deadline_) {
      late_ = true;
      auto ms = limit_.count();
      // Examples: a 120000 ms limit reads "120 s"; a 1500 ms limit reads "1500 ms".
      if (ms % 1000 == 0) return fail("the answer took longer than {} s", ms / 1000);
      return fail("the answer took longer than {} ms", ms);
    }
    return {};
  }
  bool late() const { return late_; }
  // Rvalue-qualified because it moves body_ out of the sink.
  Result<std::string> text() && {
    if (is_text_type(content_type_)) return replace_invalid_utf8(body_);
    if (!is_valid_utf8(body_)) return fail("stream did not contain valid UTF-8");
    return std::move(body_);
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point deadline_;
  const std::atomic<bool>* cancel_;
  bool late_ = false;
  std::string content_type_;
  std::string body_;
};

// Runs a text GET; `missing_ok` turns a 404 into nothing.
Result<std::optional<std::string>> fetch_body(const HttpClient& client, std::string_view url, bool missing_ok,
                                              const std::atomic<bool>* cancel) {
  TextSink sink(client.settings().text_deadline, cancel);
  auto sent = client.get(url, std::nullopt, sink);
  if (!sent) {
    HttpError& e = sent.error();
    if (e.kind == HttpError::Kind::Status && e.status == 404 && missing_ok) return std::optional<std::string>();
    if (e.kind == HttpError::Kind::Request || e.kind == HttpError::Kind::Status || sink.late()) {
      return fail(std::move(e.error).wrap(fmt::format("cannot read {}", url)));
    }
    return fail(std::move(e.error));
  }
  auto text = std::move(sink).text();
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  if (strcasecmp(text.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &loopback, sizeof v6) == 0;
  }
  return false;
}

ProxyChoice proxy_from_environment() {
  ProxyChoice choice;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) continue;
    std::string url = value;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    auto parts = parse_url(url);
    if (!parts) continue;
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",   "https",  "socks4",
                                                                 "socks4a", "socks5", "socks5h"};
    bool known = false;
    for (auto s : kSchemes) known = known || parts->scheme == s;
    if (!known) continue;
    choice.url = url;
    break;
  }
  if (const char* no = std::getenv("NO_PROXY"); no != nullptr) choice.no_proxy = no;
  else if (const char* no_lower = std::getenv("no_proxy"); no_lower != nullptr) choice.no_proxy = no_lower;
  return choice;
}

// The connection pool, DNS cache and TLS sessions the client's requests share.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks.at(data).unlock(); }
};

// init_curl_once must come before Shared, whose constructor calls curl_share_init.
HttpClient::HttpClient(HttpSettings settings, ProxyChoice proxy)
    : settings_(std::move(settings)), proxy_(std::move(proxy)) {
  init_curl_once();
  shared_ = std::make_unique<Shared>();
}

HttpClient::~HttpClient() = default;

// Setup happens once per request. Only the URL, the allowed protocols and the per-hop state change
// between hops.
std::expected<void, HttpError> HttpClient::get(std::string_view url, const std::optional<std::string>& range,
                                               BodySink& sink) const {
  auto request_error = [](Error e) { return std::unexpected(HttpError{HttpError::Kind::Request, std::move(e), 0}); };
  bool plain_http = plain_http_allowed();
  auto allowed = check_allowed(url, plain_http);
  if (!allowed) return request_error(std::move(allowed.error()));

  EasyHandle handle;
  if (handle.easy == nullptr) return request_error(Error("cannot start an HTTP request"));
  CURL* easy = handle.easy;
  Transfer transfer;
  transfer.settings = &settings_;
  transfer.easy = easy;
  transfer.sink = &sink;
  // curl writes its own error text here; it is cleared before each hop so a stale message is never
  // reported.
  std::array<char, CURL_ERROR_SIZE> message{};

  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so each hop is checked
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  // Set even when empty: an empty proxy stops curl from reading the
  // environment again on each request.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.url.c_str());
  // A proxy's "200 Connection established" is no answer of the origin: only
  // the origin's head may reach the sink and stop the head time-out.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
  // curl_slist_append returns the list's head, or null on failure with the old list untouched.
  // Releasing before reset keeps the owner from freeing the list it is about to hold again; on
  // failure the old list stays owned and is freed.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, &curl_slist_free_all);
  for (const std::string& entry : settings_.connect_to) {
    curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (grown == nullptr) return request_error(Error("out of memory"));
    connect_to.release();
    connect_to.reset(grown);
  }
  // A null list when connect_to is empty.
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  if (!proxy_.no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy_.no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 10L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 15L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Without this curl never calls tick_callback, so time-outs, the deadline and cancellation would
  // not be seen while waiting.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &tick_callback);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  if (range) curl_easy_setopt(easy, CURLOPT_RANGE, range->c_str());

  std::string current(url);
  // hops counts redirects already followed. With max_redirects 10, ten redirects are followed, and
  // an eleventh redirect answer fails with "more than 10".
  for (long hops = 0;; hops++) {
    // A server reached over https must not send the client to plain http,
    // where anyone on the way, or a service of this computer, would answer.
    if (allowed->scheme == "https") plain_http = false;
    transfer.start_hop();
    message[0] = '\0';
    // Restricts curl itself as well, so only the allowed schemes can ever be connected.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, plain_http ? "https,http" : "https");
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    CURLcode rc = curl_easy_perform(easy);
    // Checked before rc: after a callback abort curl reports a generic error, and the stored
    // failure is the real reason.
    if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
    if (rc != CURLE_OK) {
      std::string text = message[0] != '\0' ? std::string(message.data()) : curl_easy_strerror(rc);
      // A failure after the sink received the head is a broken body; before that it is a failed
      // request.
      auto kind = transfer.body_started ? HttpError::Kind::Body : HttpError::Kind::Request;
      return std::unexpected(HttpError{kind, Error(std::move(text)), 0});
    }
    if (!transfer.redirect) break;
    char* next = nullptr;
    // curl resolves the Location against the current address even with following off; null means
    // no usable Location.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) return request_error(Error("a redirect without a usable Location"));
    if (hops >= settings_.max_redirects) {
      return request_error(Error(fmt::format("too many redirects (more than {})", settings_.max_redirects)));
    }
    current = next;
    allowed = check_allowed(current, plain_http);
    if (!allowed) return request_error(std::move(allowed.error()).wrap("redirect refused"));
  }
  if (!transfer.body_started) {
    // A head without a body callback cannot happen after a final answer, but
    // an empty body still owes the sink its head.
    return request_error(Error("the server sent no response"));
  }
  return {};
}

// A shipped build always returns false, so plain http is never allowed there.
bool HttpClient::plain_http_allowed() const {
#ifdef LAUNCHER_TEST_BUILD
  return plain_http_;
#else
  return false;
#endif
}

std::unique_ptr<HttpClient> create_http_agent() {
  HttpSettings settings;
#ifdef LAUNCHER_TEST_BUILD
  if (const char* to = std::getenv("MARROWVANE_TEST_CONNECT_TO"); to != nullptr && *to != '\0') {
    settings.connect_to.push_back(std::string("::") + to);
  }
  if (const char* ca = std::getenv("MARROWVANE_TEST_CA_FILE"); ca != nullptr) settings.ca_file = ca;
#endif
  return std::make_unique<HttpClient>(std::move(settings), proxy_from_environment());
}

HttpClient& http_agent() {
  static std::unique_ptr<HttpClient> agent = create_http_agent();
  return *agent;
}

// missing_ok is false, so a successful fetch_body always holds a value and the double dereference
// is sound.
Result<std::string> fetch_text(const HttpClient& client, std::string_view url, const std::atomic<bool>* cancel) {
  auto body = fetch_body(client, url, false, cancel);
  if (!body) return fail(std::move(body.error()));
  return std::move(**body);
}

Result<std::string> fetch_text(std::string_view url) { return fetch_text(http_agent(), url); }

Result<std::optional<std::string>> fetch_mods_text(const HttpClient& client, std::string_view url,
                                                   const std::atomic<bool>* cancel) {
  return fetch_body(client, url, true, cancel);
}

Result<std::optional<std::string>> fetch_mods_text(std::string_view url) {
  return fetch_mods_text(http_agent(), url);
}

}  // namespace mv
