#include "releases/http.h"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/http_server.h"

namespace mv {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::ScriptedServer;

HttpSettings quick_settings() {
  HttpSettings s;
  s.head_timeout = std::chrono::milliseconds(300);
  s.stall_timeout = std::chrono::milliseconds(300);
  return s;
}

TEST(FetchText, ReturnsBodyAndSendsUserAgent) {
  HttpServer server;
  server.set("/a.txt", Reply{200, "hello", "text/plain"});
  auto text = fetch_text(server.url("/a.txt"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].user_agent, "marrowvane-launcher/1.0.2");
  EXPECT_FALSE(server.requests()[0].range);
}

TEST(FetchText, ErrorStatusesFailUnderCannotRead) {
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

TEST(FetchModsText, NotFoundIsNothingButOtherStatusesFail) {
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
  EXPECT_EQ(boom.error().text().rfind("cannot read " + server.url("/boom") + ": ", 0), 0u);
  EXPECT_NE(boom.error().text().find("500"), std::string::npos);
}

TEST(FetchText, BodyMustStayBelowTenMebibytes) {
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
  HttpServer server;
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

TEST(FetchText, FollowsTenRedirectsButNotEleven) {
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

TEST(FetchText, PlainHttpOnlyReachesThisComputer) {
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

TEST(FetchText, SilentServerHitsTheHeadTimeOut) {
  ScriptedServer server([](testing::Connection& c) { c.hang(); });
  HttpClient client(quick_settings(), ProxyChoice{});
  auto text = fetch_text(client, server.url("/slow"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "cannot read " + server.url("/slow"));
  EXPECT_NE(text.error().text().find("no response head within 300 ms"), std::string::npos);
}

TEST(FetchText, StalledBodyFailsWithoutContext) {
  ScriptedServer server([](testing::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\npartial");
    c.hang();
  });
  HttpClient client(quick_settings(), ProxyChoice{});
  auto text = fetch_text(client, server.url("/stall"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the server sent nothing for 300 ms");
}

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
  auto text = fetch_text(client, server.url("/slow"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "steady");
}

TEST(HttpAgent, FirstCallsFromTwoThreadsShareOneClient) {
  HttpClient* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &http_agent(); });
  std::thread b([&] { seen[1] = &http_agent(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &http_agent());
}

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
  static constexpr const char* kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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

}  // namespace
}  // namespace mv
