// A launcher with one game whose releases are served from 127.0.0.1, for the
// install, verify, uninstall and crash tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/archives.h"
#include "common/fake_app.h"
#include "common/http_server.h"
#include "common/plain_http.h"
#include "core/jobs.h"
#include "core/model.h"
#include "core/refresh.h"
#include "releases/download.h"
#include "support/sha256.h"

namespace mv::testing {

class ReleaseFixture : public ::testing::Test {
 protected:
  TempDir root;
  // Its config folder holds settings.json, whose installs map saved_installs() reads back.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(root.path());
  HttpServer server;
  PlainHttp plain_http;  // the server speaks plain http
  std::filesystem::path library = root / "library";
  std::filesystem::path install_folder = library / "Halvory";
  std::filesystem::path outside = root / "home-files";  // stands for the player's home folder

  // One game, ostrel, installing into library/Halvory, with builds fetched below /dl/ on the test
  // server; the home folder gets a file the uninstall tests check is never touched.
  void SetUp() override {
    Launcher launcher;
    launcher.settings_path = app->folders().config / "settings.json";
    launcher.default_library_dir = library;
    Game game;
    game.id = "ostrel";
    game.title = "Marrowvane: Ostrel";
    game.short_title = "Ostrel";
    game.folder = "Halvory";
    Engine engine;
    engine.download_base = server.url("/dl/");
    engine.exe = "halvory";
    engine.mod_manager = "halvory-mod-manager";
    game.engine = engine;
    launcher.games.push_back(std::move(game));
    app->install(std::move(launcher));
    std::filesystem::create_directories(outside);
    write_text(outside / "precious.txt", "the player's own file");
  }

  enum class Zip { No, Unix, MsDos };

  // Writes a release archive, serves it, and returns its build.
  Build publish(const std::string& version, const std::vector<ArchiveEntry>& entries, bool zip = false) {
    // true maps to a Unix zip; MsDos is reached only through the enum overload.
    return publish(version, entries, zip ? Zip::Unix : Zip::No);
  }
  Build publish(const std::string& version, const std::vector<ArchiveEntry>& entries, Zip zip) {
    // The file name is fixed per archive kind, so each version gets its own folder under published
    // to keep versions apart.
    std::string file = zip != Zip::No ? "halvory-linux.zip" : "halvory-linux.tar.gz";
    std::filesystem::path made = root / "published" / version / file;
    std::filesystem::create_directories(made.parent_path());
    if (zip != Zip::No) {
      write_zip(made, entries);
      if (zip == Zip::MsDos) mark_zip_made_on_msdos(made);
    } else {
      write_tar_gz(made, entries);
    }
    std::string bytes = read_text(made);
    Reply reply;
    reply.body = bytes;
    server.set("/dl/v" + version + "/" + file, std::move(reply));
    return Build{file, bytes.size(), sha256_hex(bytes)};
  }

  DownloadPlan plan_for(const std::string& version, const Build& build) {
    auto launcher = lock_launcher(*app);
    auto plan = install_paths(*launcher->games[0].engine, "ostrel", version, build, install_folder);
    EXPECT_TRUE(plan) << plan.error().text();
    return *plan;
  }

  // Starts a job on game 0 through begin_job while the launcher is locked; cancellable defaults to
  // true.
  JobContext begin(JobKind kind, const std::string& label, bool cancellable = true) {
    auto launcher = lock_launcher(*app);
    return begin_job(*launcher, app, 0, kind, label, cancellable);
  }

  // The game's state as the launcher last read it from disk.
  std::optional<Installed> installed() {
    auto launcher = lock_launcher(*app);
    // refresh_game rereads the install from disk first, so the answer reflects the files rather
    // than state a job left in memory.
    refresh_game(*launcher, 0, disc_places(app->folders()));
    return launcher->games[0].installed;
  }

  std::map<std::string, std::filesystem::path> saved_installs() {
    auto launcher = lock_launcher(*app);
    return read_settings(launcher->settings_path).installs;
  }

  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& e : app->events_named("toast")) out.push_back(e.payload);
    return out;
  }
};

// What a folder holds, for comparing installs: relative path -> "file <mode
// bits & 0111> <content>", "link <target>" or "dir".
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  // A missing folder yields an empty map, which tests read as everything removed.
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir))) return out;
  // The default iterator options do not descend into linked folders, so a link shows once as "link
  // <target>" and what lies behind it is never listed.
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
    auto status = it->symlink_status();
    if (std::filesystem::is_symlink(status)) {
      out[rel] = "link " + std::filesystem::read_symlink(it->path()).string();
    } else if (std::filesystem::is_directory(status)) {
      out[rel] = "dir";
    } else {
      struct stat st;
      ::lstat(it->path().c_str(), &st);
      // The bits print in decimal: 0755 & 0111 is octal 0111, shown as "file 73 ...", while a file
      // with no execute bit shows "file 0 ...".
      out[rel] = "file " + std::to_string(st.st_mode & 0111) + " " + read_text(it->path());
    }
  }
  return out;
}

}  // namespace mv::testing
