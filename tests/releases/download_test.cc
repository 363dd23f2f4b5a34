/*
 * Exercises download_resumable, which fetches a build into a part file, resumes it with an HTTP
 * Range request, checks its size and SHA-256 and reports progress as game-changed events;
 * install_paths, which names the URL, part file and staging folder; and clean_staging, which
 * removes them. The Download fixture gives each test a temp folder, a FakeApp holding one game
 * "ostrel" and one Installing job whose context every call shares. plan() builds a DownloadPlan
 * for 2,500,000 pattern bytes, with their real digest unless another is passed. HttpServer records
 * each request's Range header, while ScriptedServer lets a test write raw responses that
 * misbehave. Progress is read back from the app's events through reports() and reported().
 */
#include "releases/download.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/child_test.h"
#include "common/connect_proxy.h"
#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "common/small_disk.h"
#include "support/sha256.h"
#include "support/text.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::ChildTest;
using testing::Connection;
using testing::FakeApp;
using testing::HttpServer;
using testing::read_text;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempDir;
using testing::write_text;

// A 32-bit linear congruential sequence that wraps modulo 2^32; each byte is the top 8 bits of the
// state. Starting from the same state every time, any two calls agree on their common prefix.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// extra must end in its own CRLF, as the callers' Content-Range lines do; the last CRLF closes the
// head. Any status other than 206 gets the reason "OK".
std::string ok_head(size_t length, int status = 200, std::string extra = "") {
  std::string reason = status == 206 ? "Partial Content" : "OK";
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n{}\r\n",
                     status, reason, length, extra);
}

class Download : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(dir.path());
  testing::PlainHttp plain_http;  // most servers here speak plain http
  std::string data = pattern(2'500'000);
  JobContext context;
  // The name has the form install_paths gives for game ostrel, version 1.0.0 and file
  // build.tar.gz.
  fs::path part = dir.path() / "games" / ".marrowvane" / "downloads" / "ostrel-1.0.0-build.tar.gz.part";

  // Events sent while the job began are cleared, so reports() sees only what the download itself
  // sent.
  void SetUp() override {
    Launcher launcher;
    Game game;
    game.id = "ostrel";
    game.title = "Ostrel";
    launcher.games.push_back(game);
    app->install(std::move(launcher));
    auto guard = lock_launcher(*app);
    context = begin_job(*guard, app, 0, JobKind::Installing, "Downloading", true);
    app->clear_events();
  }

  // An empty sha256 argument means the data's real digest; tests that want no digest clear
  // build.sha256 afterwards.
  DownloadPlan plan(const std::string& url, std::string sha256 = "") {
    DownloadPlan p;
    p.url = url;
    p.build = Build{"build.tar.gz", data.size(), sha256.empty() ? sha256_hex(data) : sha256};
    p.part = part;
    p.staging = dir.path() / "games" / ".marrowvane" / "staging-ostrel";
    return p;
  }

  // The (label, detail) of every game-changed event, in order.
  std::vector<std::pair<std::string, std::string>> reports() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app->events_named("game-changed")) {
      auto v = nlohmann::json::parse(e.payload);
      out.emplace_back(v["busyLabel"].get<std::string>(), v["busyDetail"].get<std::string>());
    }
    return out;
  }
  bool reported(std::string_view label) {
    for (const auto& r : reports()) {
      if (r.first == label) return true;
    }
    return false;
  }
};

TEST_F(Download, FromNothingSendsNoRangeAndChecksTheFile) {
  HttpServer server;
  server.set("/v1.0.0/build.tar.gz", Reply{200, data});
  auto done = download_resumable(plan(server.url("/v1.0.0/build.tar.gz")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(part), data);
  ASSERT_EQ(server.requests().size(), 1u);
  // With no part file on disk, the first request asks for the whole file.
  EXPECT_FALSE(server.requests()[0].range);
  EXPECT_TRUE(reported("Checking the download"));
}

TEST_F(Download, AnEmptyPartFileAlsoSendsNoRange) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  fs::create_directories(part.parent_path());
  write_text(part, "");
  ASSERT_TRUE(download_resumable(plan(server.url("/a")), context, "Downloading"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].range);
}

TEST_F(Download, ResumesWith206AndCountsSpeedFromTheResumedLength) {
  HttpServer server;
  // Continue from the real clock the job was recorded on, so the clock never
  // runs backwards for the throttle.
  app->set_manual_clock(std::chrono::steady_clock::now());
  // The request "takes" two seconds: the first report already shows a speed,
  // and it is zero, since nothing of this attempt has arrived yet.
  server.set("/a", Reply{200, data, "application/octet-stream", {}, [&] { app->advance_clock(std::chrono::seconds(2)); }});
  fs::create_directories(part.parent_path());
  // A 1,000,000-byte head of the data stands in as an earlier attempt's part file.
  write_text(part, data.substr(0, 1'000'000));
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(part), data);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].range, "bytes=1000000-");
  auto r = reports();
  ASSERT_GE(r.size(), 2u);
  // 1,000,000 of 2,500,000 bytes show as "1 MB of 3 MB"; the speed is 0 because two seconds passed
  // while none of this attempt's bytes had arrived.
  EXPECT_EQ(r[0], std::make_pair(std::string("Downloading"), std::string("1 MB of 3 MB \u00b7 0 MB/s")));
  EXPECT_EQ(r.back().first, "Checking the download");
  EXPECT_EQ(r.back().second, "");
}

TEST_F(Download, A200ToARangeRequestRestartsFromZero) {
  // This server ignores Range and answers 200 with the whole body, so the 1000 bytes already held
  // must be replaced, not appended to.
  ScriptedServer server([&](Connection& c) { c.send(ok_head(data.size()) + data); });
  fs::create_directories(part.parent_path());
  write_text(part, std::string(1000, 'x'));  // wrong bytes that a blind append would keep
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(part), data);
  ASSERT_EQ(server.request_heads().size(), 1u);
  EXPECT_NE(server.request_heads()[0].find("Range: bytes=1000-"), std::string::npos);
}

TEST_F(Download, A206ForAnotherPlaceIsRefused) {
  // The 206 claims to start at byte 0 while the part file holds 1000 bytes; the download is
  // refused and the part file stays as it was.
  ScriptedServer server([&](Connection& c) {
    c.send(ok_head(data.size(), 206, fmt::format("Content-Range: bytes 0-{}/{}\r\n", data.size() - 1, data.size())) +
           data);
  });
  fs::create_directories(part.parent_path());
  write_text(part, data.substr(0, 1000));
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text().find("resumed the download at the wrong place"), std::string::npos);
  EXPECT_EQ(read_text(part), data.substr(0, 1000));
}

// Behind an https proxy the client first reads the proxy's own answer to
// CONNECT; only the origin's 206 may decide how the part file continues.
TEST_F(Download, ACutDownloadResumesThroughAnHttpsProxy) {
  testing::LoopbackCertificate cert;
  HttpServer origin(&cert);
  testing::ConnectProxy proxy;
  HttpSettings settings;
  settings.ca_file = cert.cert().string();
  HttpClient client(settings, ProxyChoice{proxy.url(), ""});
  Reply cut{200, data};
  // The origin closes after 900,000 bytes, so the first attempt keeps at most that many.
  cut.cut_after = 900'000;
  origin.set("/a", cut);
  auto first = download_resumable(plan(origin.url("/a")), context, "Downloading", client);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "the download broke off") << first.error().text();
  uint64_t have = fs::file_size(part);
  ASSERT_GT(have, 0u);
  ASSERT_LE(have, 900'000u);
  EXPECT_EQ(read_text(part), data.substr(0, have));

  origin.set("/a", Reply{200, data});
  auto resumed = download_resumable(plan(origin.url("/a")), context, "Downloading", client);
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(read_text(part), data);
  auto seen = origin.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].range);
  EXPECT_EQ(seen[1].range, fmt::format("bytes={}-", have));
  ASSERT_EQ(proxy.targets().size(), 2u);  // both attempts went through the proxy
  // The second CONNECT names the origin's loopback address, showing that the resumed attempt was
  // tunnelled too.
  EXPECT_EQ(proxy.targets()[1], "127.0.0.1:" + std::to_string(origin.port()));
}

TEST_F(Download, ARedirectWithoutLocationLeavesThePartFileAlone) {
  ScriptedServer server([&](Connection& c) {
    c.send("HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nmoved");
  });
  fs::create_directories(part.parent_path());
  write_text(part, data.substr(0, 1000));
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "cannot download " + server.url("/a"));
  EXPECT_NE(done.error().text().find("302 Found has no Location"), std::string::npos) << done.error().text();
  EXPECT_EQ(read_text(part), data.substr(0, 1000));
}

// A part file of the full size is only verified: no request goes out, and no Downloading progress
// is reported.
TEST_F(Download, AFullPartFileIsOnlyChecked) {
  HttpServer server;
  fs::create_directories(part.parent_path());
  write_text(part, data);
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(reported("Downloading"));
  EXPECT_TRUE(reported("Checking the download"));
}

TEST_F(Download, AnOversizePartFileIsDroppedAndFetchedAgain) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  fs::create_directories(part.parent_path());
  // One byte over the build size cannot be resumed, so the part file is dropped and the next
  // request carries no Range.
  write_text(part, data + "x");
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(part), data);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].range);
}

TEST_F(Download, AShortBodyStopsAndTheNextAttemptResumes) {
  std::string first = data.substr(0, 700'000);
  // The response is complete by its own Content-Length of 700,000, yet the build needs 2,500,000
  // bytes, so the download stops and keeps what came for resuming.
  ScriptedServer short_server([&](Connection& c) { c.send(ok_head(first.size()) + first); });
  auto done = download_resumable(plan(short_server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the download stopped at 700000 of 2500000 bytes");
  EXPECT_EQ(read_text(part), first);

  HttpServer server;
  server.set("/a", Reply{200, data});
  auto again = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(server.requests().at(0).range, "bytes=700000-");
  EXPECT_EQ(read_text(part), data);
}

TEST_F(Download, AConnectionCutMidBodyBreaksOffAndKeepsTheBytes) {
  std::string first = data.substr(0, 300'000);
  // The head announces the full size but only 300,000 bytes arrive before the connection closes,
  // which counts as broken off rather than stopped short.
  ScriptedServer server([&](Connection& c) { c.send(ok_head(data.size()) + first); });
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "the download broke off");
  EXPECT_EQ(read_text(part), first);
}

TEST_F(Download, ALongerBodyStopsAtTheDeclaredSize) {
  std::string longer = data + std::string(100'000, 'z');
  // The head announces 2,600,000 bytes; the writer stops at 2,500,001, one past the build size.
  ScriptedServer server([&](Connection& c) { c.send(ok_head(longer.size()) + longer); });
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text().rfind("the download stopped at ", 0), 0u) << done.error().text();
  // One byte more than announced, no more: the next attempt sees it as too long.
  EXPECT_EQ(fs::file_size(part), data.size() + 1);
}

// Without a digest, a part file of exactly the size would pass as complete:
// a body longer than announced must not leave one behind.
TEST_F(Download, ALongerBodyWithoutADigestIsFetchedAfreshNextTime) {
  // pattern() restarts from the same state, so the first 2,500,000 bytes of wrong equal data;
  // flipping the low bit of byte 0 makes the content differ.
  std::string wrong = pattern(data.size() + 50'000);
  wrong[0] = static_cast<char>(data[0] ^ 1);
  ScriptedServer long_server([&](Connection& c) { c.send(ok_head(wrong.size()) + wrong); });
  DownloadPlan unchecked = plan(long_server.url("/a"));
  unchecked.build.sha256 = "";
  auto done = download_resumable(unchecked, context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text().rfind("the download stopped at ", 0), 0u) << done.error().text();
  // " of 2500000 bytes" is 17 characters, so this checks that the text ends with the build size
  // and not the announced 2,550,000.
  EXPECT_EQ(done.error().text().find(" of 2500000 bytes"), done.error().text().size() - 17) << done.error().text();

  HttpServer server;
  server.set("/a", Reply{200, data});
  unchecked.url = server.url("/a");
  auto again = download_resumable(unchecked, context, "Downloading");
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(server.requests().size(), 1u);
  // The previous attempt left 2,500,001 bytes, more than the build size, so the file is fetched
  // from zero and the wrong first byte cannot survive.
  EXPECT_FALSE(server.requests()[0].range);
  EXPECT_EQ(read_text(part), data);
}

// --- free space ------------------------------------------------------------------

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST_F(Download, ASizeOverTheFreeSpaceRequestsNothing) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  // 100 MiB, of which 64 MiB stay free: 36 MiB for downloads.
  testing::SmallDisk disk{dir.path(), 100 * kMiB};
  app->disk_probe = disk.probe();
  DownloadPlan big = plan(server.url("/a"));
  // 40 MiB is 41,943,040 bytes, shown as "42 MB"; the 64 MiB reserve, 67,108,864 bytes, shows as
  // "67 MB".
  big.build.size = 40 * kMiB;
  uint64_t free = disk.capacity - testing::used_below(dir.path());
  auto done = download_resumable(big, context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), fmt::format("cannot write {}: not enough free space: 42 MB needed, {} free, "
                                             "67 MB kept in reserve",
                                             part.string(), size_text(free)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(part));

  // Only what is still to come is needed: 10 MiB beside a part file of 30 MiB.
  write_text(part, std::string(30 * kMiB, 'h'));
  // 40 MiB less the 30 MiB part file leaves 10,485,760 bytes still needed, shown as "10 MB".
  auto resumed = download_resumable(big, context, "Downloading");
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().text().find(fmt::format("cannot write {}: not enough free space: 10 MB needed, ",
                                                    part.string())),
            0u)
      << resumed.error().text();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(fs::file_size(part), 30 * kMiB);
}

// A server that never stops, while another program fills the disk too: the
// writing stops at the reserve, and the part file keeps what it got for the
// next attempt.
TEST_F(Download, AnEndlessServerStopsAtTheReserve) {
  const uint64_t size = 200 * kMiB;
  // The disk holds 300 MiB against a 200 MiB build; after 4 MiB have been sent, 200 MiB are taken
  // elsewhere, so free space meets the reserve long before the build or the 800 MiB announced body
  // is complete.
  testing::SmallDisk disk{dir.path(), size + 100 * kMiB};
  app->disk_probe = disk.probe();
  std::string piece(64 * 1024, 'e');
  ScriptedServer server([&](Connection& c) {
    if (!c.send(ok_head(size * 4))) return;
    for (uint64_t sent = 0; c.send(piece); sent += piece.size()) {
      if (sent == 4 * kMiB) disk.elsewhere->store(size);
    }
  });
  DownloadPlan endless = plan(server.url("/a"));
  endless.build.size = size;
  endless.build.sha256 = "";
  auto done = download_resumable(endless, context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), fmt::format("cannot write {}", part.string()));
  // The full text is the message, ": " and the detail, so the detail starts two characters after
  // the message.
  EXPECT_EQ(done.error().text().find("not enough free space: "), done.error().message().size() + 2)
      << done.error().text();
  // The reserve is still free, and what arrived stays for resuming.
  uint64_t kept = fs::file_size(part);
  EXPECT_GT(kept, 4 * kMiB);
  // (Within a block: the estimate counts whole blocks.)
  EXPECT_LE(testing::used_below(dir.path()) + disk.elsewhere->load() + testing::kSmallDiskReserve,
            disk.capacity + 4096);
}

TEST_F(Download, ABadDigestDeletesThePartFile) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  // The expected digest differs from the data's, so the complete download fails the check and its
  // part file is removed.
  auto done = download_resumable(plan(server.url("/a"), std::string(64, '0')), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the download is damaged (its SHA-256 does not match); try again");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Download, DigestsCompareWithoutCase) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  std::string upper = sha256_hex(data);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = download_resumable(plan(server.url("/a"), upper), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
}

TEST_F(Download, AnErrorStatusFailsUnderCannotDownload) {
  HttpServer server;
  // No reply is set for /gone, so the server answers 404.
  auto done = download_resumable(plan(server.url("/gone")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "cannot download " + server.url("/gone"));
  EXPECT_NE(done.error().text().find("404"), std::string::npos);
}

TEST_F(Download, CancelDuringAStalledTransferKeepsThePartFile) {
  std::string first = data.substr(0, 200'000);
  auto cancel = context.cancel;
  ScriptedServer server([&](Connection& c) {
    c.send(ok_head(data.size()) + first);
    // Wait for the bytes to land, then cancel while the body is silent.
    for (int k = 0; k < 2000 && !(fs::exists(part) && fs::file_size(part) == first.size()); k++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel->store(true);
    c.hang();
  });
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_cancelled());
  EXPECT_EQ(read_text(part), first);
}

TEST_F(Download, CancelWhileCheckingKeepsTheCompletePartFile) {
  HttpServer server;
  fs::create_directories(part.parent_path());
  write_text(part, data);
  // Cancel is already set before the call, so it interrupts the check of a full part file, which
  // is kept; once cleared, the next call finishes without any request.
  context.cancel->store(true);
  auto done = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_cancelled());
  EXPECT_EQ(read_text(part), data);
  context.cancel->store(false);
  EXPECT_TRUE(download_resumable(plan(server.url("/a")), context, "Downloading"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, SizeZeroSendsNoRequestAndNeedsThePartFile) {
  HttpServer server;
  DownloadPlan p = plan(server.url("/a"));
  p.build.size = 0;
  p.build.sha256 = "";
  // A size of zero needs no request but still needs a part file to read.
  auto missing = download_resumable(p, context, "Downloading");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot read " + part.string());
  write_text(part, "");
  EXPECT_TRUE(download_resumable(p, context, "Downloading"));
  EXPECT_TRUE(server.requests().empty());
}

// The URL is download_base, "v" plus the version, then the file name. Part and staging files go in
// .marrowvane in the install folder's parent, and "-" in the file name becomes %2D. A bare
// relative name has no parent, so .marrowvane goes inside the folder itself.
TEST(InstallPaths, PlansBesideTheInstallFolder) {
  Engine engine;
  engine.download_base = "https://code.example/releases/download/";
  Build build{"engine-linux.tar.gz", 10, "ab"};
  auto plan = install_paths(engine, "ostrel", "0.2.0", build, "/games/Marrowvane Ostrel");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->url, "https://code.example/releases/download/v0.2.0/engine-linux.tar.gz");
  EXPECT_EQ(plan->build, build);
  EXPECT_EQ(plan->part, fs::path("/games/.marrowvane/downloads/ostrel-0.2.0-engine%2Dlinux.tar.gz.part"));
  EXPECT_EQ(plan->staging, fs::path("/games/.marrowvane/staging-ostrel"));
  auto bare = install_paths(engine, "ostrel", "0.2.0", build, "Ostrel");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->staging, fs::path("Ostrel/.marrowvane/staging-ostrel"));
}

TEST(InstallPaths, RefusesNamesThatLeaveTheFolder) {
  Engine engine;
  engine.download_base = "https://code.example/";
  Build good{"a.tar.gz", 1, "ab"};
  // Each version is refused: empty, dot names, path separators of either kind, an embedded NUL and
  // a newline.
  for (std::string version : std::vector<std::string>{"", ".", "..", "1/2", "..\\x", std::string("1\0", 2), "1\n"}) {
    EXPECT_FALSE(install_paths(engine, "ostrel", version, good, "/g/O")) << version;
  }
  for (std::string file : {"", "..", "../../x.tar.gz", "a\\b"}) {
    EXPECT_FALSE(install_paths(engine, "ostrel", "1.0.0", Build{file, 1, "ab"}, "/g/O")) << file;
  }
}

// Id, version and file are joined with "-", so "-" in a part is written %2D and "%" is written
// %25; ("a-b","c") and ("a","b-c") then no longer meet in one name.
TEST(InstallPaths, PartFileNamesNeverCollide) {
  Engine engine;
  engine.download_base = "https://code.example/";
  auto part_of = [&](std::string version, std::string file) {
    auto plan = install_paths(engine, "ostrel", version, Build{file, 1, ""}, "/g/O");
    EXPECT_TRUE(plan) << plan.error().text();
    return plan ? plan->part.filename().string() : std::string();
  };
  // Each row once joined to "ostrel-a-b-c.part".
  EXPECT_NE(part_of("a-b", "c"), part_of("a", "b-c"));
  EXPECT_NE(part_of("a%2Db", "c"), part_of("a-b", "c"));
  EXPECT_EQ(part_of("1.0.0", "x.zip"), "ostrel-1.0.0-x.zip.part");  // plain names keep their old form
  EXPECT_EQ(part_of("1.0.0-rc1", "a-b.zip"), "ostrel-1.0.0%2Drc1-a%2Db.zip.part");
  EXPECT_EQ(part_of("50%", "a"), "ostrel-50%25-a.part");

  // The earlier name is named for removal only where it differs and no download has it now.
  auto earlier_of = [&](std::string version, std::string file) {
    return install_paths(engine, "ostrel", version, Build{file, 1, ""}, "/g/O")->earlier_part;
  };
  // Joined without escaping, ("a-b","c") gave this name, which now differs, so it is named for
  // removal.
  EXPECT_EQ(earlier_of("a-b", "c"), fs::path("/g/.marrowvane/downloads/ostrel-a-b-c.part"));
  EXPECT_EQ(earlier_of("1.0.0", "x.zip"), fs::path());
  EXPECT_EQ(earlier_of("a%2Db", "c"), fs::path());  // the name of ("a-b", "c") now
}

TEST_F(Download, APartFileUnderTheEarlierNameIsRemoved) {
  HttpServer server;
  server.set("/a", Reply{200, data});
  DownloadPlan p = plan(server.url("/a"));
  // The earlier name holds 1000 bytes; they are removed, not resumed, so the request below has no
  // Range.
  p.earlier_part = part.parent_path() / "ostrel-1-0-build.part";
  fs::create_directories(part.parent_path());
  write_text(p.earlier_part, data.substr(0, 1000));
  auto done = download_resumable(p, context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(fs::exists(p.earlier_part));
  EXPECT_FALSE(server.requests().at(0).range);
  EXPECT_EQ(read_text(part), data);
}

TEST(InstallPaths, AnEmptyDigestIsPlannedAsNotCompared) {
  Engine engine;
  engine.download_base = "https://code.example/";
  auto unchecked = install_paths(engine, "ostrel", "1.0.0", Build{"a.tar.gz", 1, ""}, "/g/O");
  ASSERT_TRUE(unchecked) << unchecked.error().text();
  EXPECT_EQ(unchecked->build.sha256, "");
  EXPECT_EQ(unchecked->url, "https://code.example/v1.0.0/a.tar.gz");
}

TEST(CleanStaging, RemovesWhatItOwnsAndEmptyFoldersOnly) {
  TempDir dir;
  fs::path work = dir.path() / ".marrowvane";
  DownloadPlan plan;
  plan.part = work / "downloads" / "ostrel-1-a.part";
  plan.staging = work / "staging-ostrel";
  fs::create_directories(plan.staging / "deep" / "er");
  write_text(plan.staging / "deep" / "er" / "f", "x");
  write_text(plan.part, "x");
  write_text(work / "downloads" / "ostrel-0-a.part", "older");

  // Without the second argument, only staging is removed and the part file stays.
  clean_staging(plan, false);
  EXPECT_FALSE(fs::exists(plan.staging));
  EXPECT_TRUE(fs::exists(plan.part));

  clean_staging(plan, true);
  EXPECT_FALSE(fs::exists(plan.part));
  EXPECT_TRUE(fs::exists(work / "downloads" / "ostrel-0-a.part"));  // another version's part file stays

  fs::remove(work / "downloads" / "ostrel-0-a.part");
  // With both part files gone, the emptied downloads and .marrowvane folders go too, but never the
  // folder above them.
  clean_staging(plan, true);  // nothing left to remove but the empty folders
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(dir.path()));
}


// The other launcher of the test below: it resumes the parent's part file
// from the parent's server.
TEST_F(Download, DISABLED_ChildResumesTheSamePartFile) {
  // part must be reassigned before plan() reads it.
  part = testing::child_env("MV_PART");
  auto done = download_resumable(plan(testing::child_env("MV_URL")), context, "Downloading");
  ASSERT_TRUE(done) << done.error().text();
}

// Two launchers resume one download: the second one fails at once with a
// clear text and writes nothing; the first one's download ends whole.
TEST_F(Download, TwoLaunchersResumingOnePartFile) {
  const size_t had = 1'000'000;
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  bool go_on = false;
  int connections = 0;
  ScriptedServer server([&](Connection& c) {
    size_t from = had;
    // Range reads "bytes=N-", so substr(6) skips "bytes="; without it the server starts at the
    // 1,000,000 bytes already held.
    if (auto range = c.header("Range")) from = std::stoull(range->substr(6));
    std::string rest = data.substr(from);
    bool first = false;
    {
      std::lock_guard lock(mutex);
      // Connections are counted under the mutex, so exactly one handler takes the stalling path.
      first = connections++ == 0;
    }
    c.send(ok_head(rest.size(), 206,
                   fmt::format("Content-Range: bytes {}-{}/{}\r\n", from, data.size() - 1, data.size())));
    if (!first) {
      c.send(rest);
      return;
    }
    // The first launcher stops halfway until the second one has tried.
    c.send(rest.substr(0, rest.size() / 2));
    std::unique_lock lock(mutex);
    stalled = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
    lock.unlock();
    c.send(rest.substr(rest.size() / 2));
  });
  fs::create_directories(part.parent_path());
  write_text(part, data.substr(0, had));
  ChildTest child("Download.DISABLED_ChildResumesTheSamePartFile",
                  {{"MV_PART", part.string()}, {"MV_URL", server.url("/a")}});
  ASSERT_TRUE(child.started());
  {
    std::unique_lock lock(mutex);
    // Waiting for the stall guarantees that the second attempt below overlaps the child's.
    changed.wait(lock, [&] { return stalled; });
  }

  // This attempt must fail at once without reaching the server: request_heads stays at the child's
  // single request.
  auto second = download_resumable(plan(server.url("/a")), context, "Downloading");
  {
    std::lock_guard lock(mutex);
    // The first connection is released whether or not the second attempt failed, so the child can
    // finish.
    go_on = true;
    changed.notify_all();
  }
  EXPECT_FALSE(second);
  if (!second) {
    EXPECT_EQ(second.error().text(),
              part.string() + " is being written by another launcher; try again when its download has ended");
  }
  EXPECT_TRUE(child.passed()) << child.output();
  EXPECT_EQ(server.request_heads().size(), 1u);
  std::error_code ec;
  EXPECT_TRUE(read_text(part) == data) << "the part file holds " << fs::file_size(part, ec) << " bytes";
  // The lock is a file beside the part file; after the child finishes, none may be left.
  EXPECT_FALSE(fs::exists(part.string() + ".lock"));

  // Once the first launcher is done, the second one finds the whole file.
  auto after = download_resumable(plan(server.url("/a")), context, "Downloading");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(server.request_heads().size(), 1u);
}

}  // namespace
}  // namespace mv
