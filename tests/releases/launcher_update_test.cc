#include "releases/launcher_update.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "common/http_server.h"
#include "common/temp_dir.h"

namespace mv {
namespace {

using testing::HttpServer;
using testing::LoopbackCertificate;
using testing::read_text;
using testing::Reply;
using testing::TempDir;
using testing::write_text;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

SemVer running() { return *parse_semver("1.0.2"); }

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

TEST(LauncherFeed, EndpointMustBeHttps) {
  const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
  for (std::string_view url : {"http://127.0.0.1/launcher/updater.json", "ftp://h/launcher/updater.json",
                               "https:///launcher/updater.json", "updater.json", ""}) {
    auto ok = check_update_endpoint(url);
    ASSERT_FALSE(ok) << url;
    EXPECT_EQ(ok.error().text(), secure);
    HttpClient client(HttpSettings{}, ProxyChoice{});
    auto checked = check_launcher_update(client, url, running());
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
    new_bytes_ = read_text("/bin/false");
    HttpSettings settings;
    settings.ca_file = cert_.cert().string();
    client_ = std::make_unique<HttpClient>(settings, ProxyChoice{});
  }
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }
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
    auto release = check_launcher_update(*client_, server_.url("/launcher/updater.json"), running());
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
  auto ok = install_launcher_update(*client_, release, key_, target_, progress);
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
      {"a truncated download", new_bytes_.substr(0, 1000), sign(new_bytes_, "k"), "does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRelease release = publish(c.served, c.signature);
    auto ok = install_launcher_update(*client_, release, key_, target_, UpdateProgress{});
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
    auto ok = install_launcher_update(*client_, release, key_, target_, UpdateProgress{});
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

}  // namespace
}  // namespace mv
