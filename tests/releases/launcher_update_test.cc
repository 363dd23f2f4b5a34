#include "releases/launcher_update.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/base64.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "common/small_disk.h"
#include "common/temp_dir.h"
#include "support/text.h"

extern char** environ;

namespace mv {
namespace {

using namespace std::chrono_literals;
using testing::base64;
using testing::Connection;
using testing::HttpServer;
using testing::ScriptedServer;
using testing::LoopbackCertificate;
using testing::read_text;
using testing::Reply;
using testing::TempDir;
using testing::write_text;

SemVer running() { return *parse_semver("1.0.2"); }

// A key pair made with libsodium in the minisign layout, and signatures in
// either form, for tests that sign more than the minisign tool should read.
struct TestKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  // The two-line key file.
  std::string public_file() const {
    return "untrusted comment: test key\n" +
           base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size())) + "\n";
  }
  // The base64 of the key file, as the build setting carries it.
  std::string setting() const { return base64(public_file()); }
  std::string detached(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }
  // The .minisig text of the original form (the whole file signed).
  std::string sign_whole(std::string_view data, const std::string& comment) const {
    const std::string sig = detached(data);
    return "untrusted comment: signature\n" + base64("Ed" + id + sig) + "\ntrusted comment: " + comment + "\n" +
           base64(detached(sig + comment)) + "\n";
  }
};

TEST(LauncherFeed, Table) {
  const std::string sig = base64("untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n");
  struct Case {
    std::string name;
    std::string document;
    std::string url;    // the chosen address; empty when nothing is offered
    std::string error;  // the failure's text, when it fails
  };
  const Case cases[] = {
      {"the platform's entry wins over the top level",
       fmt::format(R"({{"version":"1.1.0","url":"https://h/top","signature":"{0}",
           "platforms":{{"windows-x86_64":{{"url":"https://h/win","signature":"{0}"}},
                         "linux-x86_64":{{"url":"https://h/linux","signature":"{0}"}}}}}})",
                   sig),
       "https://h/linux", ""},
      {"the top level when the platform is not listed",
       fmt::format(R"({{"version":"1.1.0","url":"https://h/top","signature":"{0}",
           "platforms":{{"windows-x86_64":{{"url":"https://h/win","signature":"{0}"}}}}}})",
                   sig),
       "https://h/top", ""},
      {"a leading v and a pre-release above the running version",
       fmt::format(R"({{"version":"v1.0.3-rc.1","url":"https://h/top","signature":"{}"}})", sig), "https://h/top",
       ""},
      {"no url", fmt::format(R"({{"version":"1.1.0","signature":"{}"}})", sig), "",
       "the `url` field was not set on the updater response"},
      {"no url in the platform's entry, though the top level has one",
       fmt::format(R"({{"version":"1.1.0","url":"https://h/top","signature":"{0}",
           "platforms":{{"linux-x86_64":{{"signature":"{0}"}}}}}})",
                   sig),
       "", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"1.1.0","url":"https://h/top"})", "",
       "the `signature` field was not set on the updater response"},
      {"a signature that is not base64", R"({"version":"1.1.0","url":"https://h/top","signature":"%%"})", "",
       "not base64"},
      {"an http url", fmt::format(R"({{"version":"1.1.0","url":"http://h/top","signature":"{}"}})", sig), "",
       "must use a secure protocol like `https`"},
      {"the running version", fmt::format(R"({{"version":"1.0.2","url":"https://h/top","signature":"{}"}})", sig),
       "", ""},
      {"an older version", fmt::format(R"({{"version":"0.9.9","url":"https://h/top","signature":"{}"}})", sig), "",
       ""},
      {"an older version with nothing else", R"({"version":"1.0.1"})", "", ""},
      {"the running version with build metadata",
       fmt::format(R"({{"version":"1.0.2+build.7","url":"https://h/top","signature":"{}"}})", sig), "", ""},
      {"not JSON", "<html>", "", "Could not fetch a valid release JSON from the remote"},
      {"not an object", "[]", "", "Could not fetch a valid release JSON from the remote"},
      {"no version", fmt::format(R"({{"url":"https://h/top","signature":"{}"}})", sig), "",
       "Could not fetch a valid release JSON from the remote"},
      {"a version that is not one", R"({"version":"soon"})", "", "Could not fetch a valid release JSON from the remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = read_launcher_feed(c.document, running());
    if (!c.error.empty()) {
      ASSERT_FALSE(release);
      EXPECT_NE(release.error().text().find(c.error), std::string::npos) << release.error().text();
      continue;
    }
    ASSERT_TRUE(release) << release.error().text();
    if (c.url.empty()) {
      EXPECT_FALSE(release->has_value()) << (*release)->version;
    } else {
      ASSERT_TRUE(release->has_value());
      EXPECT_EQ((*release)->url, c.url);
      EXPECT_EQ((*release)->signature, "untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n");
    }
  }
}

// The feed is read as strictly as every other document from outside, with
// the same limits; each refusal says what was wrong and where.
TEST(LauncherFeed, RefusedByTheStrictReader) {
  const std::string sig = base64("untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n");
  const std::string offer = fmt::format(R"({{"version":"1.1.0","url":"https://h/top","signature":"{}"}})", sig);
  ASSERT_TRUE(read_launcher_feed(offer, running()).value_or(std::nullopt));
  const std::string nested_notes = offer.substr(0, offer.size() - 1) + R"(,"notes":)";
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  const std::string long_version = "1.1.0-" + std::string(10'000'000, 'a');
  struct Case {
    std::string name;
    std::string document;
    std::string error;  // after "Could not fetch a valid release JSON from the remote: "
  };
  const Case cases[] = {
      {"a NUL and text after the document", offer + std::string("\0{\"version\":\"9.0.0\"}", 20),
       fmt::format("trailing characters at line 1 column {}", offer.size() + 1)},
      {"a NUL alone after the document", offer + std::string(1, '\0'),
       fmt::format("trailing characters at line 1 column {}", offer.size() + 1)},
      {"200 levels of nesting", nested_notes + nested + "}",
       fmt::format("recursion limit exceeded at line 1 column {}", nested_notes.size() + 128)},
      {"a 10 MB version", R"({"version":")" + long_version + R"("})",
       "the feed's version \"1.1.0-" + std::string(94, 'a') + "\"… (cut from 10000006 bytes) is not a version: "
       "the version is 10000006 bytes long; a version has at most 256"},
      {"a version that is not one", R"({"version":"soon"})",
       "the feed's version \"soon\" is not a version: expected three numbers separated by dots, found 1"},
      {"no version", R"({"url":"https://h/top"})", "missing field `version` at line 1 column 23"},
      {"a repeated version", R"({"version":"1.1.0","version":"0.1.0"})", "duplicate field `version` at line 1 column 28"},
      {"a version that is no text", R"({"version":110})", "invalid type: integer `110`, expected a string at line 1 column 14"},
      {"notes that are no text", R"({"version":"1.1.0","notes":["a"]})",
       "invalid type: sequence, expected a string at line 1 column 28"},
      {"platforms that are no map", R"({"version":"1.1.0","platforms":"linux-x86_64"})",
       "invalid type: string \"linux-x86_64\", expected a map at line 1 column 45"},
      {"this platform twice",
       R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/a"},"linux-x86_64":{"url":"https://h/b"}}})",
       "duplicate field `linux-x86_64` at line 1 column 83"},
      {"a url that is no text", R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":7}}})",
       "invalid type: integer `7`, expected a string at line 1 column 55"},
      {"a document that is no record", "[]", "invalid length 0, expected struct Feed with 6 elements at line 1 column 2"},
      {"not JSON", "<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = read_launcher_feed(c.document, running());
    if (release) {
      ADD_FAILURE() << (release->has_value() ? "offered " + (*release)->version : "read, nothing offered");
      continue;
    }
    EXPECT_EQ(release.error().text(), "Could not fetch a valid release JSON from the remote: " + c.error);
  }
}

TEST(LauncherFeed, EndpointMustBeHttps) {
  const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
  for (std::string_view url : {"http://127.0.0.1/launcher/updater.json", "ftp://h/launcher/updater.json",
                               "https:///launcher/updater.json", "updater.json", ""}) {
    auto ok = check_update_endpoint(url);
    ASSERT_FALSE(ok) << url;
    EXPECT_EQ(ok.error().text(), secure);
    HttpClient client(HttpSettings{}, ProxyChoice{});
    auto checked = check_launcher_update(client, url, running(), TestKey().setting());
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error().text(), secure);
  }
  EXPECT_TRUE(check_update_endpoint("HTTPS://files.example.org/launcher/updater.json"));
}

// An update served over loopback https, signed by a throw-away key made with
// the minisign tool, installed over a copy of a small executable.
class LauncherInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    run(fmt::format("minisign -G -W -p '{}' -s '{}'", (keys_ / "k.pub").string(), (keys_ / "k.key").string()));
    run(fmt::format("minisign -G -W -p '{}' -s '{}'", (keys_ / "o.pub").string(), (keys_ / "o.key").string()));
    auto key = parse_minisign_key(read_text(keys_ / "k.pub"));
    ASSERT_TRUE(key);
    key_ = *key;
    std::filesystem::copy_file("/bin/true", target_);
    old_bytes_ = read_text(target_);
    // The newer launcher: says its version when asked, and fails otherwise,
    // so a run shows which program is in place.
    new_bytes_ = program_saying("echo 1.2.0");
    HttpSettings settings;
    settings.ca_file = cert_.cert().string();
    client_ = std::make_unique<HttpClient>(settings, ProxyChoice{});
  }
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }
  // A program that runs `answer` when asked its version and exits 1 when run
  // with anything else.
  static std::string program_saying(const std::string& answer) {
    return "#!/bin/sh\nif [ \"$*\" = --version ]; then\n" + answer + "\nexit 0\nfi\nexit 1\n";
  }
  std::string pubkey_setting() { return base64(read_text(keys_ / "k.pub")); }
  std::string sign(const std::string& bytes, const std::string& key) {
    write_text(keys_ / "payload", bytes);
    run(fmt::format("minisign -S -s '{}' -m '{}' -x '{}' -t 'file:launcher'", (keys_ / (key + ".key")).string(),
                    (keys_ / "payload").string(), (keys_ / "payload.sig").string()));
    return read_text(keys_ / "payload.sig");
  }
  // Publishes `served` with `signature` and returns what the feed offers.
  LauncherRelease publish(const std::string& served, const std::string& signature) {
    server_.set("/files/launcher", Reply{200, served});
    server_.set("/launcher/updater.json",
                Reply{200,
                      fmt::format(R"({{"version":"1.2.0","platforms":{{"linux-x86_64":{{"url":"{}",
                                   "signature":"{}"}}}}}})",
                                  server_.url("/files/launcher"), base64(signature)),
                      "application/json"});
    auto release =
        check_launcher_update(*client_, server_.url("/launcher/updater.json"), running(), pubkey_setting());
    EXPECT_TRUE(release && release->has_value()) << (release ? "nothing offered" : release.error().text());
    return release && *release ? **release : LauncherRelease{};
  }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path())) names.push_back(e.path().filename());
    return names;
  }
  static int exit_code(const std::filesystem::path& program) {
    int status = std::system(program.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir keys_;
  TempDir folder_;
  std::filesystem::path target_ = folder_ / "marrowvane-launcher";
  LoopbackCertificate cert_;
  HttpServer server_{&cert_};
  std::unique_ptr<HttpClient> client_;
  MinisignKey key_;
  std::string old_bytes_, new_bytes_;
};

TEST_F(LauncherInstall, ReplacesTheExecutableWithTheSignedOne) {
  LauncherRelease release = publish(new_bytes_, sign(new_bytes_, "k"));
  EXPECT_EQ(release.version, "1.2.0");
  std::optional<uint64_t> total;
  uint64_t received = 0;
  int starts = 0;
  UpdateProgress progress{.started = [&](std::optional<uint64_t> t) { ++starts, total = t; },
                          .chunk = [&](uint64_t n) { received += n; }};
  auto ok = install_launcher_update(*client_, release, key_, running(), target_, progress);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(read_text(target_), new_bytes_);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(total, new_bytes_.size());
  EXPECT_EQ(received, new_bytes_.size());
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  EXPECT_EQ(exit_code(target_), 1) << "the old program still answers";
}

TEST_F(LauncherInstall, RefusedDownloadsLeaveTheOldFileByteForByte) {
  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    std::string error;
  };
  std::string flipped = new_bytes_;
  flipped[flipped.size() / 2] ^= 0x40;
  const Case cases[] = {
      {"a flipped byte", flipped, sign(new_bytes_, "k"), "the signature does not match the file"},
      {"another key", new_bytes_, sign(new_bytes_, "o"), "not the trusted key"},
      {"a truncated download", new_bytes_.substr(0, new_bytes_.size() / 2), sign(new_bytes_, "k"),
       "does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRelease release = publish(c.served, c.signature);
    auto ok = install_launcher_update(*client_, release, key_, running(), target_, UpdateProgress{});
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().text().find(c.error), std::string::npos) << ok.error().text();
    EXPECT_EQ(read_text(target_), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
    EXPECT_EQ(exit_code(target_), 0);
  }
}

TEST_F(LauncherInstall, AnUnwritableFolderIsFoundBeforeTheDownload) {
  LauncherRelease release = publish(new_bytes_, sign(new_bytes_, "k"));
  server_.clear_requests();
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0555));
  const std::string expected = fmt::format("{} is not writable", folder_.path().string());
  // Root writes anywhere, so the install runs in a child that has given root up.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto ok = install_launcher_update(*client_, release, key_, running(), target_, UpdateProgress{});
    ::_exit(ok ? 1 : ok.error().text() == expected ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: installed, 2: another error, 3: could not drop root";
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read_text(target_), old_bytes_);
}

TEST_F(LauncherInstall, TheTargetIsTheAppImageWhenOneRuns) {
  ::setenv("APPIMAGE", "/opt/Marrowvane.AppImage", 1);
  auto appimage = launcher_update_target();
  ::unsetenv("APPIMAGE");
  ASSERT_TRUE(appimage);
  EXPECT_EQ(*appimage, "/opt/Marrowvane.AppImage");
  auto self = launcher_update_target();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "releases_tests");
}


// The feed's version is not signed: a feed naming a newer version than the
// signed file it points at must not install that file. The file says its
// own version, and only the offered one, newer than the running one, passes.
TEST_F(LauncherInstall, TheDownloadedProgramMustSayTheOfferedNewerVersion) {
  struct Case {
    std::string name;
    std::string program;
    std::string offered;  // the release's version, as the feed gave it
    std::string error;
  };
  const Case cases[] = {
      {"an older signed build", program_saying("echo 1.0.0"), "1.2.0",
       "the downloaded launcher is version 1.0.0, not the offered 1.2.0"},
      {"the running build itself", program_saying("echo 1.0.2"), "1.2.0",
       "the downloaded launcher is version 1.0.2, not the offered 1.2.0"},
      {"a build that knows no --version", read_text("/bin/false"), "1.2.0",
       "the downloaded launcher cannot say its version: it ended with exit code: 1"},
      {"a build that says nothing", program_saying("true"), "1.2.0",
       "the downloaded launcher cannot say its version: it printed nothing"},
      {"a build that says more than a version", program_saying("echo 1.2.0; echo opening the window"), "1.2.0",
       "the downloaded launcher cannot say its version: it printed \"1.2.0\\nopening the window\\n\", not a version"},
      {"a build that never answers", program_saying("sleep 30"), "1.2.0",
       "the downloaded launcher cannot say its version: it gave no answer within 1 s"},
      {"a build killed while answering", program_saying("kill -9 $$"), "1.2.0",
       "the downloaded launcher cannot say its version: it ended with signal 9"},
      {"an offer no newer than the running one", program_saying("echo 1.0.2"), "1.0.2",
       "the downloaded launcher's version 1.0.2 is not newer than the running 1.0.2"},
  };
  UpdateLimits limits;
  limits.version_timeout = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRelease release = publish(c.program, sign(c.program, "k"));
    release.version = c.offered;
    auto ok = install_launcher_update(*client_, release, key_, running(), target_, UpdateProgress{}, nullptr, limits);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().text(), c.error);
    EXPECT_EQ(read_text(target_), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  }
}

// A build made without a key offers nothing: its check fails at once and
// never asks the feed.
TEST_F(LauncherInstall, AKeylessBuildChecksNothing) {
  publish(new_bytes_, sign(new_bytes_, "k"));
  server_.clear_requests();
  auto checked = check_launcher_update(*client_, server_.url("/launcher/updater.json"), running(), "");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), "Updates are turned off in this build");
  EXPECT_TRUE(server_.requests().empty());
  auto key = launcher_update_key("");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), "Updates are turned off in this build");
}

// A signature whose trusted comment was edited is refused before the file is
// asked for: the original form would otherwise have been read whole first.
TEST_F(LauncherInstall, AForgedOriginalFormSignatureIsRefusedBeforeTheBody) {
  TestKey key;
  const std::string large = program_saying("echo 1.2.0") + std::string(64 << 20, '#');
  std::string forged = key.sign_whole(large, "timestamp:1765000000\tfile:launcher");
  forged.replace(forged.find("file:launcher"), 13, "file:launcher\tversion:1.2.0");
  LauncherRelease release = publish(large, forged);
  server_.clear_requests();
  int starts = 0;
  UpdateProgress progress;
  progress.started = [&](std::optional<uint64_t>) { ++starts; };
  auto ok = install_launcher_update(*client_, release, *parse_minisign_key(key.public_file()), running(), target_,
                                    progress);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text(), "the update's signature is not valid: the trusted comment's signature does not match");
  EXPECT_TRUE(server_.requests().empty()) << server_.requests().front().path;
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(read_text(target_), old_bytes_);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
}

// A server that sends a byte now and then: the download fails once fewer
// than the limit arrive in the window, removes its file, and a second try
// asks the server again. Quitting (the cancel) also ends it, file removed.
TEST_F(LauncherInstall, ATricklingServerFailsWithinTheLowSpeedLimit) {
  std::atomic<int> connections{0};
  ScriptedServer server([&](Connection& c) {
    ++connections;
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n"))
      return;
    for (int i = 0; i < 600; ++i) {
      if (!c.send("x")) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  const std::string body = program_saying("echo 1.2.0");
  LauncherRelease release;
  release.version = "1.2.0";
  release.url = server.url("/files/launcher");
  release.signature = sign(body, "k");
  UpdateLimits limits;
  limits.low_speed_window = 1s;
  limits.low_speed_bytes = 1024;
  testing::PlainHttp plain_http(true, *client_);  // the trickling server speaks plain http
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    bool saw_file = false;
    UpdateProgress progress;
    progress.chunk = [&](uint64_t) { saw_file = saw_file || folder_names().size() == 2; };
    auto ok = install_launcher_update(*client_, release, key_, running(), target_, progress, nullptr, limits);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().text(), "the download is too slow: fewer than 1 KiB arrived in 1 s");
    EXPECT_TRUE(saw_file) << "the download never wrote its file";
    EXPECT_EQ(connections.load(), attempt);
    EXPECT_EQ(read_text(target_), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  }

  // The default limit would let this one run for half a minute; the cancel
  // ends it as soon as it is set.
  std::atomic<bool> cancel{false};
  UpdateProgress progress;
  progress.chunk = [&](uint64_t) { cancel = folder_names().size() == 2; };
  auto ok = install_launcher_update(*client_, release, key_, running(), target_, progress, &cancel);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().is_cancelled()) << ok.error().text();
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
}

// A server holding an old genuine signature can send without end, since the
// signature is only checked at the end: the download keeps the file system's
// reserve free as every download does. An announced length that does not fit
// is refused before a byte is written; a body without one stops at the
// reserve. Either way its file is gone and the old launcher stays.
TEST_F(LauncherInstall, TheDownloadKeepsTheDiskReserve) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // Beside the 64 MiB that stay free, 8 MiB, of which the old launcher takes a little.
  testing::SmallDisk disk{folder_.path(), testing::kSmallDiskReserve + 8 * kMiB};
  const uint64_t free_before = disk.capacity - testing::used_below(folder_.path());
  struct Case {
    std::string name;
    std::optional<uint64_t> announced;  // the Content-Length, when sent
    std::string error;                  // the failure's text, its file's random suffix as XXXXXX
  };
  const std::string temp = (folder_ / ".marrowvane-launcher.update-XXXXXX").string();
  const Case cases[] = {
      {"an endless body without a length", std::nullopt,
       fmt::format("cannot write {}: not enough free space: 0 MB needed, 67 MB free, 67 MB kept in reserve", temp)},
      {"an announced length beyond the room", 50 * kMiB,
       fmt::format("cannot write {}: not enough free space: 52 MB needed, {} free, 67 MB kept in reserve", temp,
                   size_text(free_before))},
  };
  const std::string piece(64 * 1024, 'e');
  testing::PlainHttp plain_http(true, *client_);  // the endless server speaks plain http
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](Connection& conn) {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
      if (c.announced) head += fmt::format("Content-Length: {}\r\n", *c.announced);
      if (!conn.send(head + "\r\n")) return;
      while (conn.send(piece)) {
      }
    });
    LauncherRelease release;
    release.version = "1.2.0";
    release.url = server.url("/files/launcher");
    release.signature = sign(new_bytes_, "k");
    UpdateLimits limits;
    limits.free_space = disk.probe();
    // The most the folder held; a download that passes the reserve is
    // cancelled at once, so a failing run cannot fill the real disk.
    uint64_t most = 0;
    std::atomic<bool> cancel{false};
    UpdateProgress progress;
    progress.chunk = [&](uint64_t) {
      most = std::max(most, testing::used_below(folder_.path()));
      if (most + testing::kSmallDiskReserve > disk.capacity + 4096) cancel = true;
    };
    auto ok = install_launcher_update(*client_, release, key_, running(), target_, progress, &cancel, limits);
    ASSERT_FALSE(ok);
    EXPECT_EQ(std::regex_replace(ok.error().text(), std::regex("update-[A-Za-z0-9]{6}:"), "update-XXXXXX:"), c.error);
    // Up to the reserve (within a block: the count takes whole blocks), and
    // for an announced length, nothing at all.
    EXPECT_LE(most + testing::kSmallDiskReserve, disk.capacity + 4096);
    if (c.announced) EXPECT_EQ(most, 0u);
    else EXPECT_GT(most + testing::kSmallDiskReserve + kMiB, disk.capacity);
    EXPECT_EQ(read_text(target_), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  }
}

// A large download signed in the original form is checked over the written
// file, not over a copy in memory: an install in a process whose data
// (heap and private mappings) may not pass 100 MiB succeeds with 600 MiB.
// The install runs in a fresh child process (this same program, asked by
// the environment), so nothing of this process's memory counts against it.
constexpr const char* kChildJob = "MARROWVANE_TEST_INSTALL_CHILD";

// In the child: performs the install the job file describes and exits with
// 0 on success, 1 on failure (the error on standard error), before any test.
[[maybe_unused]] const bool child_ran = [] {
  const char* job_file = std::getenv(kChildJob);
  if (job_file == nullptr) return false;
  auto job = nlohmann::json::parse(read_text(job_file));
  HttpSettings settings;
  settings.ca_file = job["ca"].get<std::string>();
  HttpClient client(settings, ProxyChoice{});
  client.allow_plain_http_to_loopback(true);  // the parent's server speaks plain http
  auto key = parse_minisign_key(job["key"].get<std::string>());
  LauncherRelease release;
  release.version = job["version"];
  release.url = job["url"];
  release.signature = job["signature"];
  auto ok = key ? install_launcher_update(client, release, *key, running(), job["target"].get<std::string>(),
                                          UpdateProgress{})
                : Status(fail(key.error()));
  // For the log: the peak resident set counts the mapped file's pages, which
  // are the page cache's and shared; the data limit is what bounds the heap.
  const std::string status = read_text("/proc/self/status");
  for (const char* field : {"VmHWM:", "RssAnon:", "RssFile:"}) {
    size_t at = status.find(field);
    if (at != std::string::npos) std::fprintf(stderr, "%s\n", status.substr(at, status.find('\n', at) - at).c_str());
  }
  if (!ok) std::fprintf(stderr, "%s\n", ok.error().text().c_str());
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}();

TEST_F(LauncherInstall, ALargeOriginalFormUpdateInstallsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory counts against the data limit";
#endif
  constexpr rlim_t kDataLimit = 100u << 20;
  TestKey key;
  std::string large = program_saying("echo 1.2.0");
  large.resize(600u << 20, '#');
  const std::string signature = key.sign_whole(large, "timestamp:1765000000\tfile:launcher");
  // Sent straight from this one copy: a plain loopback server, so the head
  // leaves at once however loaded the machine is.
  ScriptedServer server([&](Connection& c) {
    (void)(c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: {}\r\n\r\n",
                              large.size())) &&
           c.send(large));
  });

  const nlohmann::json job = {{"ca", cert_.cert().string()},
                              {"key", key.public_file()},
                              {"version", "1.2.0"},
                              {"url", server.url("/files/large")},
                              {"signature", signature},
                              {"target", target_.string()}};
  write_text(keys_ / "job.json", job.dump());
  write_text(keys_ / "child.log", "");
  const std::string log_path = (keys_ / "child.log").string();
  std::string job_variable = std::string(kChildJob) + "=" + (keys_ / "job.json").string();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(job_variable.data());
  env.push_back(nullptr);
  char program_name[] = "releases_tests";
  char list_switch[] = "--gtest_list_tests";
  char* argv[] = {program_name, list_switch, nullptr};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    struct rlimit limit {kDataLimit, kDataLimit};
    int log = ::open(log_path.c_str(), O_WRONLY);
    if (log < 0 || ::dup2(log, 2) < 0 || ::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(3);
    ::execve("/proc/self/exe", argv, env.data());
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string log = read_text(keys_ / "child.log");
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal (out of memory?): " << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  std::printf("%s", log.c_str());
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{600} << 20);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
}

}  // namespace
}  // namespace mv
