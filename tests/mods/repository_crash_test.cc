// Crash safety of a repository mod install: the installing process is killed
// with SIGKILL while it downloads, checks, unpacks, puts the mod in place and
// edits the mods list; the engine's settings file must never be torn nor name
// a mod that is not there, the player's other mods stay as they were, and the
// install run again must end exactly like one never interrupted.
#include <functional>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/archives.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "common/killing_app.h"
#include "mods/mods_fixture.h"
#include "mods/repository_install.h"
#include "support/sha256.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::zip_reply;

using testing::read_text;

using testing::KillingApp;

// A moment to die at: a label the job shows, or a name that appears in a
// folder (the kill then lands while that step runs, or just after it).
struct KillPoint {
  std::string name;
  std::string label;
  int nth = 1;
  fs::path watched;
  std::string prefix;
};

std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).generic_string();
    out[rel] = it->is_directory() ? "dir" : read_text(it->path());
  }
  return out;
}

class RepositoryCrash : public testing::ModsFixture {
 protected:
  testing::HttpServer server;
  testing::PlainHttp plain_http;  // the server speaks plain http
  RegistryMod mod;

  void SetUp() override {
    std::vector<testing::ArchiveEntry> entries = {
        testing::file_entry("x/mod.ron", "(id: \"x\", name: \"X\", version: \"1.0.0\")")};
    std::mt19937 random(7);
    std::string big(1 << 20, '\0');
    for (char& c : big) c = static_cast<char>(random());
    entries.push_back(testing::file_entry("x/big.bin", big));
    for (int i = 0; i < 300; i++) entries.push_back(testing::file_entry(fmt::format("x/f/{:03}.txt", i), big.substr(i, 2000)));
    fs::path zip = dir / "x.zip";
    testing::write_zip(zip, entries, false);
    std::string bytes = read_text(zip);
    server.set("/x.zip", zip_reply(bytes));
    mod = registry_mod("x", "1.0.0", server.url("/x.zip"), bytes.size());
    mod.sha256 = sha256_hex(bytes);
  }

  void player_mods() {
    fs::remove_all(dir / "library");
    set_installed(true);
    mod_folder("keep", "1.0.0");
    mod_folder("other", "2.0.0");
    testing::write_text(mods() / "keep" / "notes.txt", "the player's notes");
    settings_ron("\"keep\"");
    fs::create_directories(work());
  }

  RepositoryInstall request() { return RepositoryInstall{game, install(), {mod}, false}; }

  void install_here() {
    JobContext context;
    {
      auto launcher = lock_launcher(*app);
      context = begin_job(*launcher, app, 0, JobKind::InstallingMods, "Downloading", true);
    }
    auto done = install_registry_mods(context, request());
    ASSERT_TRUE(done) << done.error().text();
    auto launcher = lock_launcher(*app);
    launcher->games[0].job.reset();
  }

  void install_killed(const KillPoint& point) {
    Launcher copy;
    {
      auto launcher = lock_launcher(*app);
      copy = *launcher;
    }
    RepositoryInstall req = request();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto killer = std::make_shared<KillingApp>(dir.path(), point.label, point.nth);
      killer->install(std::move(copy));
      if (!point.watched.empty()) {
        int fd = ::inotify_init1(IN_CLOEXEC);
        if (fd < 0 || ::inotify_add_watch(fd, point.watched.c_str(), IN_CREATE | IN_MOVED_TO) < 0) ::_exit(3);
        std::thread([fd, prefix = point.prefix] {
          alignas(inotify_event) char buffer[4096];
          for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) ::_exit(4);
            for (char* p = buffer; p < buffer + n;) {
              auto* e = reinterpret_cast<inotify_event*>(p);
              if (e->len && std::string_view(e->name).starts_with(prefix)) ::kill(::getpid(), SIGKILL);
              p += sizeof(inotify_event) + e->len;
            }
          }
        }).detach();
      }
      JobContext context;
      {
        auto launcher = lock_launcher(*killer);
        context = begin_job(*launcher, killer, 0, JobKind::InstallingMods, "Downloading", true);
      }
      (void)install_registry_mods(context, req);
      // A watcher that saw its name may still be on its way to the kill.
      if (!point.watched.empty()) std::this_thread::sleep_for(std::chrono::seconds(5));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << point.name << ": not killed (status " << status << ")";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }

  // Whole, readable, and naming only mods that are there.
  void check_settings_whole() {
    auto list = read_enabled_mods(install());
    ASSERT_TRUE(list) << list.error().text();
    for (const std::string& id : *list) EXPECT_TRUE(fs::exists(mods() / id / "mod.ron")) << id;
  }

  void check_player_mods() {
    EXPECT_EQ(read_text(mods() / "keep" / "notes.txt"), "the player's notes");
    EXPECT_EQ(read_text(mods() / "other" / "mod.ron"),
              "(id: \"other\", name: \"other\", version: \"2.0.0\", authors: [\"Ann\"])");
  }
};

TEST_F(RepositoryCrash, KilledAnywhereThenRunAgainEndsLikeACleanInstall) {
  player_mods();
  install_here();
  auto clean_mods = tree_of(mods());
  std::string clean_settings = read_text(settings_ron_path(install()));
  ASSERT_TRUE(clean_mods.contains("x/big.bin"));
  ASSERT_EQ(enabled(), (std::vector<std::string>{"keep", "x"}));

  const std::vector<KillPoint> points = {
      {"mid-download", "Downloading Mod x", 3, {}, ""},
      {"while checking the download", "Checking the download", 2, {}, ""},
      {"before unpacking", "Installing Mod x", 1, {}, ""},
      {"mid-unpack", "", 1, work(), fmt::format("mod-{}-x", game)},
      {"putting the mod in place", "", 1, mods(), ".install-x"},
      {"editing the mods list", "", 1, install() / "config", "settings.ron.tmp"},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    player_mods();
    install_killed(point);
    check_settings_whole();
    check_player_mods();
    install_here();
    EXPECT_EQ(tree_of(mods()), clean_mods);
    EXPECT_EQ(read_text(settings_ron_path(install())), clean_settings);
    EXPECT_FALSE(fs::exists(work()));
    check_player_mods();
  }
}

}  // namespace
}  // namespace mv
