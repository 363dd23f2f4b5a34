/*
 * Exercises the release downloader's fetch functions against local test servers. HttpServer
 * answers the paths a test sets, ScriptedServer plays raw bytes over a connection, and
 * CountingListener and ConnectProxy record who connected. Each test builds an HttpClient from
 * HttpSettings and a ProxyChoice, or uses the default agent, then checks the Result: message()
 * carries the "cannot read" context and text() the whole chain. Plain http is refused unless a
 * testing::PlainHttp switch is held for the client, and even then only loopback hosts are reached.
 * The ProxyEnvironment fixture saves and clears the proxy variables, so proxy_from_environment
 * sees only what a test sets.
 */
#include "releases/http.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/connect_proxy.h"
#include "common/http_server.h"
#include "common/loopback_listener.h"
#include "common/plain_http.h"

namespace mv {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::ScriptedServer;

// Short head and stall limits let a silent or stalled scripted server fail in well under a second.
// Several tests match the resulting "300 ms" in the error text, so changing a value here means
// changing those strings too.
HttpSettings quick_settings() {
  HttpSettings s;
  s.head_timeout = std::chrono::milliseconds(300);
  s.stall_timeout = std::chrono::milliseconds(300);
  return s;
}

// The plain-http switch lets fetch_text reach the loopback HttpServer. The recorded request shows
// that the launcher's user agent is sent and that a whole-text fetch asks for no byte range.
TEST(FetchText, ReturnsBodyAndSendsUserAgent) {
  testing::PlainHttp plain_http;
  HttpServer server;
  server.set("/a.txt", Reply{200, "hello", "text/plain"});
  auto text = fetch_text(server.url("/a.txt"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].user_agent, "marrowvane-launcher/1.0.2");
  EXPECT_FALSE(server.requests()[0].range);
}

// /missing is never set, so the server answers it with 404. Both 404 and 500 fail with the bare
// context as message(), and the status code appears only in the full text().
TEST(FetchText, ErrorStatusesFailUnderCannotRead) {
  testing::PlainHttp plain_http;
  HttpServer server;
  server.set("/boom", Reply{500, "oops", "text/plain"});
  for (std::string path : {"/missing", "/boom"}) {
    auto text = fetch_text(server.url(path));
    ASSERT_FALSE(text);
    std::string code = path == "/missing" ? "404" : "500";
    EXPECT_EQ(text.error().message(), "cannot read " + server.url(path));
    EXPECT_NE(text.error().text().find(code), std::string::npos) << text.error().text();
  }
}

// fetch_mods_text returns an optional inside the Result. A 404 is success holding nothing, a 200
// holds the body, and any other status is an error, so a missing mods index is never confused with
// a failing server.
TEST(FetchModsText, NotFoundIsNothingButOtherStatusesFail) {
  testing::PlainHttp plain_http;
  HttpServer server;
  server.set("/boom", Reply{500, "oops", "text/plain"});
  server.set("/doc", Reply{200, "{}", "application/json"});
  auto missing = fetch_mods_text(server.url("/missing"));
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(*missing);
  auto present = fetch_mods_text(server.url("/doc"));
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(**present, "{}");
  auto boom = fetch_mods_text(server.url("/boom"));
  ASSERT_FALSE(boom);
  // rfind at position 0 is a starts-with test: the text must begin with the context, then the
  // colon and space that join it to the cause.
  EXPECT_EQ(boom.error().text().rfind("cannot read " + server.url("/boom") + ": ", 0), 0u);
  EXPECT_NE(boom.error().text().find("500"), std::string::npos);
}

// The limit is exclusive: a body one byte under kTextBodyLimit is read in full, and one of exactly
// kTextBodyLimit fails. That failure has its own text, with no "cannot read" context and no cause,
// unlike status and network errors.
TEST(FetchText, BodyMustStayBelowTenMebibytes) {
  testing::PlainHttp plain_http;
  HttpServer server;
  server.set("/under", Reply{200, std::string(kTextBodyLimit - 1, 'a'), "text/plain"});
  server.set("/at", Reply{200, std::string(kTextBodyLimit, 'a'), "text/plain"});
  auto under = fetch_text(server.url("/under"));
  ASSERT_TRUE(under) << under.error().text();
  EXPECT_EQ(under->size(), kTextBodyLimit - 1);
  auto at = fetch_text(server.url("/at"));
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().text().find("cannot read"), std::string::npos) << at.error().text();
  EXPECT_EQ(at.error().cause(), nullptr);
}

TEST(FetchText, InvalidUtf8IsReplacedInTextAndRefusedOtherwise) {
  testing::PlainHttp plain_http;
  HttpServer server;
  // Under text/plain each bad byte becomes '?': the lone stray byte gives one, and the two bytes
  // of the cut tail give two, while the valid two-byte sequence survives. Under application/json
  // or no content type the same bytes are refused.
  std::string body = "caf\xC3\xA9 \xFF ok \xE2\x82";  // a stray byte, and a cut sequence at the end
  server.set("/text", Reply{200, body, "text/plain; charset=utf-8"});
  server.set("/json", Reply{200, body, "application/json"});
  server.set("/none", Reply{200, body, ""});
  auto text = fetch_text(server.url("/text"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "caf\xC3\xA9 ? ok ??");
  for (std::string path : {"/json", "/none"}) {
    auto refused = fetch_text(server.url(path));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().text(), "stream did not contain valid UTF-8");
  }
}

// Each /rk redirects to /r(k-1) with a relative Location. /r10 takes ten hops to reach /r0 and
// succeeds, while /r11 needs eleven and fails with "too many redirects" under the context of the
// first URL.
TEST(FetchText, FollowsTenRedirectsButNotEleven) {
  testing::PlainHttp plain_http;
  HttpServer server;
  for (int k = 1; k <= 11; k++) {
    server.set("/r" + std::to_string(k), Reply{302, "", "text/plain", {{"Location", "/r" + std::to_string(k - 1)}}});
  }
  server.set("/r0", Reply{200, "landed", "text/plain"});
  auto ten = fetch_text(server.url("/r10"));
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(*ten, "landed");
  auto eleven = fetch_text(server.url("/r11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(), "cannot read " + server.url("/r11"));
  EXPECT_NE(eleven.error().text().find("too many redirects"), std::string::npos);
}

// Even with the switch held, plain http to a host that is not loopback is refused, both as the
// first URL ("only https") and as a redirect target ("redirect refused"). Other schemes and text
// that does not parse as a URL fail too.
TEST(FetchText, PlainHttpSwitchedOnStillOnlyReachesThisComputer) {
  testing::PlainHttp plain_http;
  HttpServer server;
  server.set("/away", Reply{302, "", "text/plain", {{"Location", "http://files.example.invalid/x"}}});
  auto direct = fetch_text("http://files.example.invalid/manifest.json");
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().text().find("only https"), std::string::npos) << direct.error().text();
  auto redirected = fetch_text(server.url("/away"));
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().text().find("redirect refused"), std::string::npos) << redirected.error().text();
  for (std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
    EXPECT_FALSE(fetch_text(bad)) << bad;
  }
}

// The server accepts the connection and never answers, so the 300 ms head limit ends the fetch.
// PlainHttp is bound to this client because the fetch goes through it rather than the default
// agent.
TEST(FetchText, SilentServerHitsTheHeadTimeOut) {
  ScriptedServer server([](testing::Connection& c) { c.hang(); });
  HttpClient client(quick_settings(), ProxyChoice{});
  testing::PlainHttp plain_http(true, client);
  auto text = fetch_text(client, server.url("/slow"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "cannot read " + server.url("/slow"));
  EXPECT_NE(text.error().text().find("no response head within 300 ms"), std::string::npos);
}

// The head promises 100 bytes, but only seven arrive before the connection goes quiet. The stall
// limit fires, and unlike the head time-out its text carries no "cannot read" context.
TEST(FetchText, StalledBodyFailsWithoutContext) {
  ScriptedServer server([](testing::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\npartial");
    c.hang();
  });
  HttpClient client(quick_settings(), ProxyChoice{});
  testing::PlainHttp plain_http(true, client);
  auto text = fetch_text(client, server.url("/stall"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the server sent nothing for 300 ms");
}

// Six bytes 150 ms apart take about 900 ms in all, which is more than the 600 ms stall limit, yet
// the fetch succeeds. The stall limit measures the gap between arrivals, not the time for the
// whole body.
TEST(FetchText, SlowButMovingBodyIsNotCutOff) {
  ScriptedServer server([](testing::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\n");
    for (char ch : std::string("steady")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      c.send(std::string(1, ch));
    }
  });
  HttpSettings settings = quick_settings();
  settings.stall_timeout = std::chrono::milliseconds(600);
  HttpClient client(settings, ProxyChoice{});
  testing::PlainHttp plain_http(true, client);
  auto text = fetch_text(client, server.url("/slow"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "steady");
}

// A server that trickles its body, one byte every half second, for up to
// a minute: slow enough that no stall limit ever fires.
void trickle(testing::Connection& c) {
  c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 120\r\n\r\n");
  for (int i = 0; i < 120; i++) {
    // The loop stops at the first failed send, so the scripted connection ends once the client has
    // gone instead of sleeping out the full minute.
    if (!c.send("x")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// No stall limit fires here, so only text_deadline can end the fetch. After 1500 ms the whole
// answer is abandoned, and the error text holds the context and the limit in milliseconds.
TEST(FetchText, ATricklingServerMeetsTheTotalDeadline) {
  ScriptedServer server(trickle);
  HttpSettings settings;
  settings.text_deadline = std::chrono::milliseconds(1500);
  HttpClient client(settings, ProxyChoice{});
  testing::PlainHttp plain_http(true, client);
  auto started = std::chrono::steady_clock::now();
  auto text = fetch_text(client, server.url("/slow"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "cannot read " + server.url("/slow") + ": the answer took longer than 1500 ms");
  EXPECT_LT(took, std::chrono::seconds(20));  // far below the minute the server would take
  // fetch_mods_text obeys the same total deadline: a trickling answer is an error, not a missing
  // index.
  auto missing = fetch_mods_text(client, server.url("/index.json"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("took longer"), std::string::npos) << missing.error().text();
}

// Both a default HttpSettings and the agent made by create_http_agent use a two-minute total
// deadline.
TEST(FetchText, TheDefaultDeadlineIsTwoMinutes) {
  EXPECT_EQ(HttpSettings{}.text_deadline, std::chrono::minutes(2));
  EXPECT_EQ(create_http_agent()->settings().text_deadline, std::chrono::minutes(2));
}

// With default settings no limit fires within the first seconds, so only the cancel flag can end
// each fetch early. Another thread sets the flag after 700 ms, while bytes are still arriving, and
// both fetch_text and fetch_mods_text must report is_cancelled.
TEST(FetchText, ACancelIsSeenWhileTheServerTrickles) {
  ScriptedServer server(trickle);
  HttpClient client(HttpSettings{}, ProxyChoice{});
  testing::PlainHttp plain_http(true, client);
  for (bool mods : {false, true}) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      cancel = true;
    });
    auto started = std::chrono::steady_clock::now();
    bool cancelled = false;
    if (mods) {
      auto text = fetch_mods_text(client, server.url("/index.json"), &cancel);
      cancelled = !text && text.error().is_cancelled();
    } else {
      auto text = fetch_text(client, server.url("/manifest.json"), &cancel);
      cancelled = !text && text.error().is_cancelled();
    }
    auto took = std::chrono::steady_clock::now() - started;
    // The canceller captures this iteration's flag by reference, so it is joined before the flag
    // goes out of scope.
    canceller.join();
    EXPECT_TRUE(cancelled) << (mods ? "mods index" : "manifest");
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

// Each 3xx status here comes with a body but no Location, and the fetch must fail by naming the
// status rather than return that body. The 302 case checks the longer wording "has no Location to
// follow"; the others check only the shared prefix.
TEST(FetchText, ARedirectWithoutLocationIsAnErrorNotTheText) {
  testing::PlainHttp plain_http;
  struct Case {
    std::string head;
    std::string expected;
  };
  for (const Case& c : {Case{"HTTP/1.1 302 Found", "HTTP status 302 Found has no Location to follow"},
                        Case{"HTTP/1.1 301 Moved Permanently", "HTTP status 301 Moved Permanently has no Location"},
                        Case{"HTTP/1.1 308 Permanent Redirect", "HTTP status 308 Permanent Redirect has no Location"},
                        Case{"HTTP/1.1 300 Multiple Choices", "HTTP status 300 Multiple Choices has no Location"},
                        Case{"HTTP/1.1 304 Not Modified", "HTTP status 304 Not Modified has no Location"}}) {
    // A fresh scripted server for each case captures the case by reference and sends the whole
    // answer in one write.
    ScriptedServer server([&](testing::Connection& conn) {
      conn.send(c.head + "\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nnot the text");
    });
    auto text = fetch_text(server.url("/moved"));
    // The streamed *text is evaluated only when the assertion fails, which is exactly when text
    // holds a value.
    ASSERT_FALSE(text) << c.head << " gave " << *text;
    EXPECT_EQ(text.error().message(), "cannot read " + server.url("/moved"));
    EXPECT_NE(text.error().text().find(c.expected), std::string::npos) << text.error().text();
    auto mods = fetch_mods_text(server.url("/moved"));
    // fetch_mods_text also treats a missing Location as an error, not as a missing index.
    EXPECT_FALSE(mods) << c.head;
  }
}

// The https tests: a test server with its own certificate, which the client
// takes as its only authority.
HttpSettings trusting(const testing::LoopbackCertificate& cert) {
  HttpSettings s;
  s.ca_file = cert.cert().string();
  return s;
}

// A client that trusts a different, freshly made certificate must refuse the same server, still
// with the usual context as its message.
TEST(Https, VerifiesTheServerAgainstTheGivenAuthority) {
  testing::LoopbackCertificate cert;
  HttpServer server(&cert);
  server.set("/m.json", Reply{200, "{}", "application/json"});
  HttpClient client(trusting(cert), ProxyChoice{});
  auto text = fetch_text(client, server.url("/m.json"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "{}");
  testing::LoopbackCertificate stranger;
  HttpClient doubting(trusting(stranger), ProxyChoice{});
  auto refused = fetch_text(doubting, server.url("/m.json"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot read " + server.url("/m.json"));
}

// The certificate is made for a name that resolves nowhere. The connect_to entry sends connections
// to the loopback server's port, while the URL, and with it the name checked against the
// certificate, stays the made-up host.
TEST(Https, ConnectToReachesANamedHostAtTheLoopbackServer) {
  const std::string host = "files.example.test";
  testing::LoopbackCertificate cert({host});
  HttpServer server(&cert);
  server.set("/m.json", Reply{200, "[1]", "application/json"});
  HttpSettings settings = trusting(cert);
  settings.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
  HttpClient client(settings, ProxyChoice{});
  const std::string url = "https://" + host + "/m.json";
  auto text = fetch_text(client, url);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "[1]");
  // The name is still checked against the certificate: one it does not hold fails.
  auto other = fetch_text(client, "https://other.example.test/m.json");
  ASSERT_FALSE(other);
  // Without the entry the made-up name resolves nowhere.
  HttpClient plain(trusting(cert), ProxyChoice{});
  EXPECT_FALSE(fetch_text(plain, url));
}

// Where a hostile answer points: a service of this computer, on plain http.
std::string service_url(std::string_view host, const testing::CountingListener& service) {
  return fmt::format("http://{}:{}/admin/delete-everything?confirm=yes", host, service.port());
}

// Without the switch, every address is refused before a socket is opened, however it names this
// computer, and the listener counts no connection.
TEST(Https, PlainHttpIsRefusedBeforeAnyConnectionEvenToThisComputer) {
  testing::CountingListener service;
  HttpClient client(HttpSettings{}, ProxyChoice{});
  // The listener is on 127.0.0.1: "localhost" reaches it, "[::1]" does not.
  const std::vector<std::string> urls = {service_url("127.0.0.1", service), service_url("localhost", service),
                                         service_url("[::1]", service)};
  for (const std::string& url : urls) {
    auto text = fetch_text(client, url);
    ASSERT_FALSE(text) << url;
    EXPECT_EQ(text.error().text(), "cannot read " + url + ": " + url + " is refused: only https addresses are fetched");
  }
  EXPECT_EQ(service.connections(), 0);
  // The test build's switch is what opens the same addresses to the suites.
  testing::PlainHttp plain(true, client);
  for (const std::string& url : urls) EXPECT_FALSE(fetch_text(client, url)) << url;
  // The count goes from zero to two, one for each name that reaches the listener, yet every fetch
  // still fails.
  EXPECT_EQ(service.connections(), 2);
}

// A release server's answer that sends the launcher to a service of this
// computer: refused, and the service sees no connection at all, whether the
// origin is reached directly or through an https proxy that leaves
// localhost to direct connections.
TEST(Https, ARedirectFromHttpsToPlainHttpIsRefused) {
  testing::LoopbackCertificate cert;
  HttpServer origin(&cert);
  testing::CountingListener service;
  testing::ConnectProxy proxy;
  struct Case {
    std::string name;
    ProxyChoice proxy;
    std::string service_host;
    bool plain_http;  // the test build's switch: it never opens this way
  };
  for (const Case& c : {Case{"direct", ProxyChoice{}, "127.0.0.1", false},
                        Case{"direct, plain http on", ProxyChoice{}, "127.0.0.1", true},
                        Case{"through a proxy", ProxyChoice{proxy.url(), "localhost"}, "localhost", false},
                        Case{"through a proxy, plain http on", ProxyChoice{proxy.url(), "localhost"}, "localhost",
                             true}}) {
    // The origin's answer is reset for each case to point at the service, under the host that the
    // case's route uses. Through the proxy, localhost is on the no_proxy list, so such a
    // connection would go direct.
    origin.set("/latest.json", Reply{302, "", "text/plain", {{"Location", service_url(c.service_host, service)}}});
    HttpClient client(trusting(cert), c.proxy);
    // Whether the switch is held or not, an https answer must not be able to send the client to
    // plain http.
    testing::PlainHttp plain(c.plain_http, client);
    auto text = fetch_text(client, origin.url("/latest.json"));
    ASSERT_FALSE(text) << c.name << " gave " << *text;
    EXPECT_EQ(text.error().message(), "cannot read " + origin.url("/latest.json")) << c.name;
    EXPECT_NE(text.error().text().find("redirect refused"), std::string::npos) << c.name << ": " << text.error().text();
    EXPECT_EQ(service.connections(), 0) << c.name;
    // One request reaches the origin in each case, and the list is cleared so the next case counts
    // afresh. The service stays at zero connections across all cases.
    EXPECT_EQ(origin.requests().size(), 1u) << c.name;
    origin.clear_requests();
  }
  // The proxy carried the origin's requests, and nothing else.
  std::string target = "127.0.0.1:" + std::to_string(origin.port());
  // Only the two proxy cases tunnel, each once to the origin, so the proxy lists the origin's
  // address twice and never the service.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target}));
}

// A redirect from one https server to a second one, trusted through the same certificate, is
// followed. The second server records one request, for the Location's path.
TEST(Https, ARedirectToAnotherHttpsServerIsFollowed) {
  testing::LoopbackCertificate cert;
  HttpServer first(&cert);
  HttpServer second(&cert);
  first.set("/latest.json", Reply{302, "", "text/plain", {{"Location", second.url("/moved.json")}}});
  second.set("/moved.json", Reply{200, R"({"schema":2})", "application/json"});
  HttpClient client(trusting(cert), ProxyChoice{});
  auto text = fetch_text(client, first.url("/latest.json"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, R"({"schema":2})");
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].path, "/moved.json");
}

// Two threads race on the first call to http_agent. Both must get the same client, and a later
// call must still return it.
TEST(HttpAgent, FirstCallsFromTwoThreadsShareOneClient) {
  HttpClient* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &http_agent(); });
  std::thread b([&] { seen[1] = &http_agent(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &http_agent());
}

// localhost matches in any letter case, any 127.x.y.z address counts, and so does ::1 with or
// without brackets. A neighbouring address, names that only begin with or contain a loopback name,
// and the empty string do not.
TEST(LoopbackHost, KnowsThisComputer) {
  for (std::string host : {"localhost", "LocalHost", "127.0.0.1", "127.9.8.7", "[::1]", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string host : {"128.0.0.1", "localhost.example.org", "10.0.0.1", "[::2]", "", "127.0.0.1.example"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

// Restores the proxy variables a test changes.
class ProxyEnvironment : public ::testing::Test {
 protected:
  // The proxy variables in both letter cases. SetUp saves and unsets each one, so every test
  // starts with no proxy configured.
  static constexpr const char* kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      // An unset variable is saved as nullopt, so TearDown unsets it again instead of setting it.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // The final 1 tells setenv to overwrite whatever the test left behind.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// With every variable cleared the choice is direct: no proxy URL and no exclusion list.
TEST_F(ProxyEnvironment, NoVariableMeansDirect) {
  ProxyChoice p = proxy_from_environment();
  EXPECT_EQ(p.url, "");
  EXPECT_EQ(p.no_proxy, "");
}

TEST_F(ProxyEnvironment, FirstUsableVariableInOrderWins) {
  setenv("ALL_PROXY", "http://[bad", 1);        // does not parse: passed over
  setenv("all_proxy", "\xFF\xFE", 1);           // not UTF-8: passed over
  setenv("https_proxy", "proxy.test:3128", 1);  // no scheme: http assumed
  setenv("HTTP_PROXY", "http://other.test:8080", 1);
  setenv("no_proxy", "internal.test", 1);
  ProxyChoice p = proxy_from_environment();
  EXPECT_EQ(p.url, "http://proxy.test:3128");
  EXPECT_EQ(p.no_proxy, "internal.test");
  setenv("NO_PROXY", "upper.test", 1);
  setenv("HTTPS_PROXY", "socks5h://socks.test:1080", 1);
  p = proxy_from_environment();
  EXPECT_EQ(p.url, "socks5h://socks.test:1080");
  EXPECT_EQ(p.no_proxy, "upper.test");
}

// HTTPS_PROXY is the only proxy variable set, so the client reaches the https origin through the
// CONNECT proxy, and the first target shows the tunnel went to the origin.
TEST_F(ProxyEnvironment, ThroughAnHttpsProxyOnlyTheOriginsHeadCounts) {
  testing::LoopbackCertificate cert;
  HttpServer origin(&cert);
  testing::ConnectProxy proxy;
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  origin.set("/m.json", Reply{200, R"({"schema":2})", "application/json"});
  // The extra function delays this reply by 1500 ms, well past the 400 ms head limit.
  // stall_timeout is raised to ten seconds so that only the head limit can fire.
  origin.set("/late", Reply{200, "late", "text/plain", {}, [] {
                              std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                            }});
  HttpSettings settings = trusting(cert);
  settings.head_timeout = std::chrono::milliseconds(400);
  settings.stall_timeout = std::chrono::seconds(10);
  HttpClient client(settings, proxy_from_environment());

  auto text = fetch_text(client, origin.url("/m.json"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, R"({"schema":2})");
  ASSERT_FALSE(proxy.targets().empty());
  EXPECT_EQ(proxy.targets()[0], "127.0.0.1:" + std::to_string(origin.port()));

  // The proxy's "200 Connection established" comes at once; the origin's
  // head takes longer than the head time-out, which must still fire.
  auto late = fetch_text(client, origin.url("/late"));
  ASSERT_FALSE(late) << "took the proxy's answer for the origin's: " << *late;
  EXPECT_EQ(late.error().message(), "cannot read " + origin.url("/late"));
  EXPECT_NE(late.error().text().find("no response head within 400 ms"), std::string::npos) << late.error().text();
}

}  // namespace
}  // namespace mv
