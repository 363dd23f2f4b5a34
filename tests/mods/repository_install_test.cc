/*
 * Exercises the job that installs mods from the repository index into a game's mods folder, with
 * the fixture's local HTTP server standing in for the file host. Each test builds archives with
 * mod_zip, registers them with served or registry_mod, loads them with repository, starts
 * install_mods_job through run, then waits for the job's closing toast. Results are read from the
 * toast, the enabled list, the mods and work folders, the part files and the server's request log.
 * labels rebuilds the busy labels the job showed from its game-changed events. Other tests pin
 * down part and staging names, cancel and resume, name refusals, and which entries in the mods
 * folder may be replaced.
 */
#include "mods/repository_install.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/archives.h"
#include "common/http_server.h"
#include "common/loopback_listener.h"
#include "common/plain_http.h"
#include "formats/mod_manifest.h"
#include "mods/mod_file_install.h"
#include "mods/mods_fixture.h"
#include "mods/mods_view.h"
#include "mods/registry.h"
#include "releases/download.h"
#include "releases/http.h"
#include "support/sha256.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::zip_reply;

using nlohmann::json;
using testing::HttpServer;
using testing::Reply;
using testing::read_text;
using testing::write_text;

// Routes must be set on server before run, because the job fetches them in the background after
// run returns; toast is the point each test waits on before checking results.
class RepositoryInstall : public testing::ModsFixture {
 protected:
  // Serves the archives; its requests() log lets tests check which routes were fetched and with
  // which Range header.
  HttpServer server;
  testing::PlainHttp plain_http;  // the server speaks plain http

  // A zip holding the mod `id` at `version` in a top folder, with `padding`
  // bytes of data beside its manifest.
  std::string mod_zip(const std::string& id, const std::string& version, size_t padding = 10) {
    // Archives go under dir/zips as id-version.zip, so a second call with the same id and version
    // overwrites the first.
    fs::path out = dir / "zips" / (id + "-" + version + ".zip");
    fs::create_directories(out.parent_path());
    std::string data(padding, '\0');
    // Fills data with varying bytes rather than zeros; callers pass large padding (300000, or 3 <<
    // 20 = 3145728) when a download must still be running when a cancel arrives.
    for (size_t i = 0; i < padding; i++) data[i] = static_cast<char>((i * 7919) >> 3);
    // The manifest's name is "N <id>", so a file install reports "N bin 2.0.0 is installed" while
    // a repository install reports the registry name, "Mod bin 2.0.0".
    testing::write_zip(out,
                       {testing::file_entry(id + "/mod.ron", fmt::format("(id: \"{}\", name: \"N {}\", version: \"{}\")",
                                                                         id, id, version)),
                        testing::file_entry(id + "/data.bin", data)},
                       false);
    // Returns the archive's bytes so callers can serve them and hash them.
    return read_text(out);
  }

  // A repository mod served by the test server, with its SHA-256.
  RegistryMod served(const std::string& id, const std::string& version, const std::string& bytes) {
    // The route is /<id>.zip whatever the version, so serving the same id again replaces the
    // earlier reply.
    server.set("/" + id + ".zip", zip_reply(bytes));
    RegistryMod m = registry_mod(id, version, server.url("/" + id + ".zip"), bytes.size());
    // The digest is taken from the exact served bytes, so the check passes; tests overwrite it to
    // force a mismatch or reset it to skip the check.
    m.sha256 = sha256_hex(bytes);
    return m;
  }

  // take is passed straight to install_mods_job; the TakeRecommended tests pass true and expect
  // the listed mods to be turned on.
  Status run(std::vector<std::string> ids, bool take = false) { return install_mods_job(app, game, ids, take); }

  // Waits for the job's closing toast.
  json toast() {
    // EXPECT rather than ASSERT: a missing toast fails the test, and the empty json returned below
    // then yields null fields instead of throwing.
    EXPECT_TRUE(app->wait_for("toast"));
    auto toasts = app->events_named("toast");
    // The last toast is taken, because a test may run several jobs without clearing events.
    return toasts.empty() ? json() : json::parse(toasts.back().payload);
  }

  // Rebuilds the job's part-file path: work()/downloads plus part_file_name of kind, game, id,
  // version and file. The url is not part of the name, so the same mod from another address finds
  // the same file.
  fs::path part(const RegistryMod& m) {
    return work() / "downloads" / part_file_name({"mod", game, m.id, m.version, m.file});
  }

  // The job's (label, cancellable) as each game-changed showed it.
  std::vector<std::pair<std::string, bool>> labels() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : app->events_named("game-changed")) {
      json v = json::parse(e.payload);
      // The game may arrive nested under "game" or at the top level; both shapes are read.
      if (v.contains("game")) v = v["game"];
      std::string label = v.value("busyLabel", "");
      // Events without a busy label, such as the idle state after the job, are skipped.
      if (label.empty()) continue;
      std::pair<std::string, bool> item{label, v.value("cancellable", false)};
      // Only consecutive repeats are dropped, since several events can show the same label; a
      // label that comes back later is listed again.
      if (out.empty() || out.back() != item) out.push_back(item);
    }
    return out;
  }
};

// The loop stops at the first failure: a stays installed and enabled, b fails its check, and c is
// never requested.
TEST_F(RepositoryInstall, TheMiddleOfThreeFails) {
  settings_ron("");
  RegistryMod a = served("a", "1.0.0", mod_zip("a", "1.0.0"));
  RegistryMod b = served("b", "1.0.0", mod_zip("b", "1.0.0"));
  // A 64-character digest that does not match the served bytes, so only the comparison fails.
  b.sha256 = std::string(64, '0');  // damaged on the way
  RegistryMod c = served("c", "1.0.0", mod_zip("c", "1.0.0"));
  repository({a, b, c});
  ASSERT_TRUE(run({"a", "b", "c"}));
  json t = toast();
  EXPECT_EQ(t["message"], "Installing a mod failed: Mod b: the download is damaged (its SHA-256 does not match); try again");
  EXPECT_EQ(t["error"], true);
  EXPECT_TRUE(fs::exists(mods() / "a" / "mod.ron"));
  EXPECT_FALSE(fs::exists(mods() / "b"));
  EXPECT_FALSE(fs::exists(mods() / "c"));
  EXPECT_EQ(enabled(), std::vector<std::string>{"a"});
  // No request reached c's route, proving the loop ended at b.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/c.zip");
  EXPECT_FALSE(fs::exists(part(a)));  // done: removed
  EXPECT_FALSE(fs::exists(part(b)));  // damaged: removed
  // With a's part file removed after install and b's removed as damaged, the work folder itself is
  // gone.
  EXPECT_FALSE(fs::exists(work()));   // nothing left behind
  auto launcher = lock_launcher(*app);
  // The game's job slot is empty once the toast is out, so another job could start.
  EXPECT_FALSE(launcher->games[0].job.has_value());
}

// Without a sha256 the download is not checked. A single mod's labels carry no "(1/1)" counter:
// the first is the plain "Downloading" and the last is "Installing Mod a".
TEST_F(RepositoryInstall, OneModWithoutSha256AndItsLabels) {
  RegistryMod a = served("a", "2.0.0", mod_zip("a", "2.0.0"));
  a.sha256.reset();
  repository({a});
  ASSERT_TRUE(run({"a"}));
  json t = toast();
  EXPECT_EQ(t["message"], "Mod a 2.0.0 is installed");
  EXPECT_EQ(t["error"], false);
  EXPECT_TRUE(fs::exists(mods() / "a" / "data.bin"));
  auto seen = labels();
  // At least three distinct labels: the plain one, the per-mod download, and the install.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), (std::pair<std::string, bool>{"Downloading", true}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, bool>{"Installing Mod a", false}));
  bool downloading = false;
  // Searched instead of indexed, since other labels may fall between the first and last.
  for (const auto& s : seen) downloading |= s == std::pair<std::string, bool>{"Downloading Mod a", true};
  EXPECT_TRUE(downloading);
}

// With three mods each label carries "(n/3)"; download steps can be cancelled and install steps
// cannot.
TEST_F(RepositoryInstall, ThreeModsLabelsAndWhenCancelStops) {
  repository({served("a", "1", mod_zip("a", "1")), served("b", "1", mod_zip("b", "1")), served("c", "1", mod_zip("c", "1"))});
  ASSERT_TRUE(run({"a", "b", "c"}));
  EXPECT_EQ(toast()["message"], "3 mods are installed");
  // Every label in order, the download ones cancellable and the install ones not.
  std::vector<std::pair<std::string, bool>> wanted;
  // The trailing spaces keep out the bare "Downloading" shown before any mod is named.
  for (const auto& s : labels()) {
    if (s.first.starts_with("Downloading ") || s.first.starts_with("Installing ")) wanted.push_back(s);
  }
  EXPECT_EQ(wanted, (std::vector<std::pair<std::string, bool>>{{"Downloading Mod a (1/3)", true},
                                                               {"Installing Mod a (1/3)", false},
                                                               {"Downloading Mod b (2/3)", true},
                                                               {"Installing Mod b (2/3)", false},
                                                               {"Downloading Mod c (3/3)", true},
                                                               {"Installing Mod c (3/3)", false}}));
  // If "Checking the download" appears at all it must be cancellable; the loop also passes when it
  // never appears.
  for (const auto& s : labels()) {
    if (s.first == "Checking the download") {
      EXPECT_TRUE(s.second);
    }
  }
}

TEST_F(RepositoryInstall, ACancelStopsTheLoopAndKeepsTheModsBefore) {
  RegistryMod a = served("a", "1", mod_zip("a", "1"));
  // The second mod's request presses cancel: the first is in place and stays.
  std::string b_bytes = mod_zip("b", "1", 300000);
  RegistryMod b = registry_mod("b", "1", server.url("/b.zip"), b_bytes.size());
  // The reply's callback runs when b's request arrives and sets the job's cancel flag under the
  // launcher lock, the same path the interface would use.
  server.set("/b.zip", zip_reply(b_bytes, [this] {
                               auto launcher = lock_launcher(*app);
                               launcher->games[0].job->cancel->store(true);
                             }));
  repository({a, b});
  ASSERT_TRUE(run({"a", "b"}));
  EXPECT_EQ(toast()["message"], "Cancelled");
  EXPECT_TRUE(fs::exists(mods() / "a" / "mod.ron"));
  EXPECT_FALSE(fs::exists(mods() / "b"));
  // b's staging folder would be work()/mod-<game>-b; a cancel must remove it.
  EXPECT_FALSE(fs::exists(work() / fmt::format("mod-{}-b", game)));  // no staging folder left
}

TEST_F(RepositoryInstall, ACancelledDownloadResumesWhereItStopped) {
  // 3 << 20 = 3145728 bytes of padding, so a third is about a mebibyte.
  std::string bytes = mod_zip("big", "1", 3 << 20);
  RegistryMod big = registry_mod("big", "1", "", bytes.size());
  big.sha256 = sha256_hex(bytes);
  fs::path part_file = part(big);
  // A server that sends a third, waits until the part file holds some of it,
  // presses cancel, then sends the rest.
  testing::ScriptedServer slow([&](testing::Connection& c) {
    std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bytes.size());
    c.send(head + bytes.substr(0, bytes.size() / 3));
    // Polls up to 1000 times at 10 ms, about ten seconds, until the part file holds 256u << 10 =
    // 262144 bytes. The !ec test matters: when the file does not exist yet, file_size returns the
    // largest value, which would pass the size test alone.
    for (int k = 0; k < 1000; k++) {
      std::error_code ec;
      if (fs::file_size(part_file, ec) >= (256u << 10) && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      auto launcher = lock_launcher(*app);
      // The job may already have ended, so its presence is checked before its flag is set.
      if (launcher->games[0].job) launcher->games[0].job->cancel->store(true);
    }
    // The rest is sent anyway; the cancelled job must not append it to the part file.
    c.send(bytes.substr(bytes.size() / 3));
  });
  big.url = slow.url("/big.zip");
  repository({big});
  ASSERT_TRUE(run({"big"}));
  EXPECT_EQ(toast()["message"], "Cancelled");
  ASSERT_TRUE(fs::exists(part_file));
  uint64_t kept = fs::file_size(part_file);
  EXPECT_GT(kept, 0u);
  // The part file holds some bytes but not all: for example 700000 of 3145800.
  EXPECT_LT(kept, bytes.size());
  EXPECT_FALSE(fs::exists(mods() / "big"));

  // Again, from the file host: only the rest is asked for.
  app->clear_events();
  // Second attempt from the fixture's server: the part name ignores the url, so the kept bytes are
  // picked up.
  big.url = server.url("/big.zip");
  server.set("/big.zip", zip_reply(bytes));
  repository({big});
  ASSERT_TRUE(run({"big"}));
  EXPECT_EQ(toast()["message"], "Mod big 1 is installed");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The single request asks only for what is missing, from the kept size on: with 700000 kept the
  // header is "bytes=700000-".
  EXPECT_EQ(requests[0].range, fmt::format("bytes={}-", kept));
  EXPECT_TRUE(fs::exists(mods() / "big" / "data.bin"));
  // Once the mod is installed its part file is removed.
  EXPECT_FALSE(fs::exists(part_file));
}

TEST_F(RepositoryInstall, TakeRecommendedTurnsOnTheInstalledAtOnce) {
  mod_folder("a", "1.0.0");
  mod_folder("b", "1.0.0");
  mod_folder("old", "0.9.0");
  settings_ron("");
  // c's reply waits on this future, holding the job in its download so the test can look at the
  // state partway through.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::string c_bytes = mod_zip("c", "1.0.0");
  RegistryMod c = served("c", "1.0.0", c_bytes);
  // Replaces the reply served just set with one that blocks; the lambda copies the shared_future,
  // so it stays valid.
  server.set("/c.zip", zip_reply(c_bytes, [released] { released.wait(); }));
  // a and b are listed without a url because they are already installed and are not fetched.
  repository({registry_mod("a", "1.0.0"), registry_mod("b", "1.0.0"), c});
  // The list order is a, c, b, but the installed a and b are turned on before c's download ends.
  ASSERT_TRUE(run({"a", "c", "b"}, true));
  // Before the download ends: the two are on, one mods-changed, no toast.
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b"}));
  // Both mods are turned on with one mods-changed event, not one per mod.
  EXPECT_EQ(app->events_named("mods-changed").size(), 1u);
  EXPECT_TRUE(app->events_named("toast").empty());
  // Releases c's download; the closing toast follows only after c is installed.
  go.set_value();
  EXPECT_EQ(toast()["message"], "Mod c 1.0.0 is installed");
  // c is added to the enabled list after a and b.
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(app->events_named("toast").size(), 1u);
}

TEST_F(RepositoryInstall, TakeRecommendedWithNothingToFetch) {
  mod_folder("a", "1.0.0");
  mod_folder("b", "1.0.0");
  repository({registry_mod("a", "1.0.0"), registry_mod("b", "1.0.0")});
  ASSERT_TRUE(run({"a"}, true));
  auto toasts = app->events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  // With nothing to fetch the toast says the mods are on: "Mod a is on" for one and "2 mods are
  // on" for two.
  EXPECT_EQ(json::parse(toasts[0].payload)["message"], "Mod a is on");
  ASSERT_TRUE(run({"a", "b"}, true));
  EXPECT_EQ(json::parse(app->events_named("toast").back().payload)["message"], "2 mods are on");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b"}));
  app->clear_events();
  // An empty list, with either take value, starts no job and emits no event.
  ASSERT_TRUE(run({}, true));
  ASSERT_TRUE(run({}, false));
  EXPECT_TRUE(app->events().empty());
  auto launcher = lock_launcher(*app);
  EXPECT_FALSE(launcher->games[0].job.has_value());
}

// Each refusal comes back from run itself, before any job, event or request.
TEST_F(RepositoryInstall, RefusalsBeforeAnythingHappens) {
  repository({registry_mod("a", "1.0.0")});
  // One unknown id refuses the whole list, known ids included.
  auto missing = run({"a", "zzz"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "zzz is not in the mods repository");
  auto nogame = install_mods_job(app, "nope", std::vector<std::string>{"a"}, false);
  EXPECT_EQ(nogame.error().text(), "no game called nope");
  // A game that is not installed refuses mods before any lookup of files.
  set_installed(false);
  EXPECT_EQ(run({"a"}).error().text(), "Install the game to add mods to it");
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(server.requests().empty());
}

// The index names the address of each archive; one on plain http to a
// service of this computer is refused before any connection is made.
TEST_F(RepositoryInstall, AnArchiveOnPlainHttpIsRefusedBeforeAnyConnection) {
  // Counts connections to a loopback port, standing for a local service the index could name.
  testing::CountingListener service;
  std::string url = fmt::format("http://127.0.0.1:{}/admin/delete-everything?confirm=yes", service.port());
  // The index comes over https, with the loopback certificate trusted through ca_file, so only the
  // archive address is at issue.
  testing::LoopbackCertificate cert;
  HttpServer files(&cert);
  json index = {{"mods", json::array({{{"game", key}, {"id", "a"}, {"name", "Mod a"}, {"description", "d"},
                                       {"author", "Ann"}, {"version", "1.0.0"}, {"file", "a.zip"}, {"size", 10},
                                       {"url", url}}})}};
  files.set("/mods/index.json", Reply{200, index.dump(), "application/json"});
  HttpSettings trusting;
  trusting.ca_file = cert.cert().string();
  HttpClient client(trusting, ProxyChoice{});
  fetch_mods_registry(app, client, RepositoryUrls{files.url("/mods/index.json"), files.url("/mods/recommended.json")});

  // Created with false before run and kept in scope for the whole job, so the install runs under
  // that setting.
  testing::PlainHttp players_build(false);
  ASSERT_TRUE(run({"a"}));
  // The url appears twice: once for the download and once in the refusal.
  EXPECT_EQ(toast()["message"], fmt::format("Installing a mod failed: Mod a: cannot download {}: {} is refused: only "
                                            "https addresses are fetched",
                                            url, url));
  // No connection at all, so the refusal came before any connect.
  EXPECT_EQ(service.connections(), 0);
  EXPECT_FALSE(fs::exists(mods() / "a"));
  EXPECT_TRUE(enabled().empty());
}

TEST_F(RepositoryInstall, AnArchiveOfAnotherModWritesNothing) {
  mod_folder("x", "1.0.0");
  // x is enabled in the settings; they must not change when a's install fails.
  settings_ron("\"x\"");
  std::string before = read_text(settings_ron_path(install()));
  // a's route serves an archive whose manifest names x 2.0.0, so its id does not match the
  // record's.
  RegistryMod a = served("a", "1.0.0", mod_zip("x", "2.0.0"));
  repository({a});
  ASSERT_TRUE(run({"a"}));
  EXPECT_EQ(toast()["message"], "Installing a mod failed: Mod a: the archive holds the mod x, not a");
  // The installed x keeps its own manifest, with the authors field mod_folder wrote.
  EXPECT_EQ(read_text(mods() / "x" / "mod.ron"), "(id: \"x\", name: \"x\", version: \"1.0.0\", authors: [\"Ann\"])");
  EXPECT_FALSE(fs::exists(mods() / "a"));
  EXPECT_EQ(read_text(settings_ron_path(install())), before);
  EXPECT_TRUE(fs::exists(part(a)));  // kept for another attempt, as any failure keeps it
}

// Every path below `root` with what it is: a file's content, a link's
// target, or "folder".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_symlink is checked before is_directory, which follows links, so a link to a folder is
    // recorded by its target instead of as "folder"; the iterator does not descend into linked
    // folders by default.
    std::string what = it->is_symlink()     ? "-> " + fs::read_symlink(it->path()).string()
                       : it->is_directory() ? "folder"
                                            : read_text(it->path());
    // Keys are relative to root, such as "bin/mod.ron".
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

// The mods folder is whatever the engine's settings name, the player's home
// among them: an install replaces what stands at the mod's name there only
// when it is a mod, however broken, or a link (which goes as itself).
TEST_F(RepositoryInstall, OnlyAModIsReplaced) {
  const fs::path home = dir / "home";
  const fs::path target = home / "bin";
  // mods_dir points at dir/home, so the mod's entry is home/bin rather than under mods().
  write_text(settings_ron_path(install()),
             fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: [],\n)\n", home.string()));
  // A file outside home that the link case points at; replacing the link must leave it intact.
  write_text(dir / "elsewhere" / "kept.sh", "kept");
  const fs::path zip = dir / "zips" / "bin-2.0.0.zip";
  repository({served("bin", "2.0.0", mod_zip("bin", "2.0.0"))});
  // make builds what stands at the mod's name before the install; replaced says whether the
  // install may replace it.
  struct Case {
    std::string name;
    std::function<void()> make;
    bool replaced;
  };
  // The first two are not mods, and a mod.ron deeper down does not count; the rest are mods,
  // however broken, or a link.
  const Case cases[] = {
      {"a folder without mod.ron",
       [&] {
         write_text(target / "precious.sh", "#!/bin/sh");
         write_text(target / "sub" / "mod.ron", "(id: \"bin\", name: \"deeper\", version: \"1\")");
       },
       false},
      {"a plain file", [&] { write_text(target, "precious"); }, false},
      {"a mod whose mod.ron does not read",
       [&] {
         write_text(target / "mod.ron", "(id: ");
         write_text(target / "old.txt", "old");
       },
       true},
      {"a mod whose mod.ron is a folder", [&] { fs::create_directories(target / "mod.ron"); }, true},
      {"a mod whose mod.ron is a dangling link",
       [&] {
         fs::create_directories(target);
         fs::create_symlink(dir / "missing", target / "mod.ron");
       },
       true},
      {"a link to a folder",
       [&] {
         fs::create_directories(home);
         fs::create_directory_symlink(dir / "elsewhere", target);
       },
       true},
  };
  const std::string settings = read_text(settings_ron_path(install()));
  for (const Case& c : cases) {
    // Each case runs twice: from the archive file through install_mod_file_job, and through the
    // repository job.
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(c.name + (from_file ? ", from a file" : ", from the repository"));
      // home is cleared before each run so one case leaves nothing behind for the next.
      fs::remove_all(home);
      c.make();
      const auto before = snapshot(home);
      app->clear_events();
      if (from_file) {
        ASSERT_TRUE(install_mod_file_job(app, game, zip.string()));
      } else {
        ASSERT_TRUE(run({"bin"}));
      }
      json t = toast();
      EXPECT_EQ(read_text(dir / "elsewhere" / "kept.sh"), "kept");
      EXPECT_EQ(read_text(settings_ron_path(install())), settings);
      if (c.replaced) {
        EXPECT_EQ(t["message"], from_file ? "N bin 2.0.0 is installed" : "Mod bin 2.0.0 is installed");
        // The new mod alone: nothing of the old entry is left.
        auto after = snapshot(home);
        // data.bin's bytes depend on the padding, so it is only checked to be there once and then
        // dropped from the comparison.
        EXPECT_EQ(after.erase("bin/data.bin"), 1u);
        EXPECT_EQ(after, (std::map<std::string, std::string>{
                             {"bin", "folder"}, {"bin/mod.ron", "(id: \"bin\", name: \"N bin\", version: \"2.0.0\")"}}));
        continue;
      }
      // A repository install prefixes "Mod bin: " to this text; a file install does not.
      const std::string refusal = target.string() + " is not a mod (it holds no mod.ron) and is left as it is; move "
                                                    "it out of the mods folder first";
      EXPECT_EQ(t["message"], "Installing a mod failed: " + std::string(from_file ? "" : "Mod bin: ") + refusal);
      EXPECT_EQ(t["error"], true);
      // A refusal leaves home exactly as it was, links and contents included.
      EXPECT_EQ(snapshot(home), before);
    }
  }
}

TEST_F(RepositoryInstall, EntriesThatWouldLeaveTheWorkFolder) {
  struct Case {
    std::string id, version, file, message;
  };
  // Each case sets a name holding ".." or "/": a file name, two versions, and an id.
  const std::vector<Case> cases = {
      {"a", "1.0.0", "../../x.zip",
       "Installing a mod failed: Mod a: the repository gives the file name \"../../x.zip\", which cannot be part of a file name"},
      {"a", "..", "a.zip",
       "Installing a mod failed: Mod a: the repository gives the version \"..\", which cannot be part of a file name"},
      {"a", "1/2", "a.zip",
       "Installing a mod failed: Mod a: the repository gives the version \"1/2\", which cannot be part of a file name"},
      {"../a", "1", "a.zip", "Installing a mod failed: Mod ../a: invalid mod id \"../a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    app->clear_events();
    // The fields are changed after serving, so the route may no longer match the record; nothing
    // is requested either way.
    RegistryMod m = served("a", "1", mod_zip("a", "1"));
    m.id = c.id;
    m.name = "Mod " + c.id;
    m.version = c.version;
    m.file = c.file;
    // b follows the bad record and must not be installed, because the loop ends at the first
    // failure.
    RegistryMod after = served("b", "1", mod_zip("b", "1"));
    repository({m, after});
    auto started = run({c.id, "b"});
    // run accepts the list; the refusal comes from the job and arrives as its toast.
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(toast()["message"], c.message);
    // No request is made: names are checked before any download.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(work()));
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
    EXPECT_FALSE(fs::exists(mods() / "b"));
  }
}

// What a repository, a release manifest or a mod manifest names is quoted
// by its start alone: an error never grows with the value it refuses.
TEST_F(RepositoryInstall, ALongRefusedNameIsQuotedByItsStart) {
  // 3 bytes of "../" plus 199997 'v's make exactly 200000 bytes.
  const std::string huge = "../" + std::string(200000 - 3, 'v');
  // The quote holds the first 100 bytes, an ellipsis, and the full length of the refused value.
  const std::string quoted = "\"" + huge.substr(0, 100) + "\"\u2026 (cut from 200000 bytes)";
  // Returns a case that installs a mod changed by change and yields the toast's message.
  auto from_repository = [&](auto change) {
    return [this, change] {
      app->clear_events();
      RegistryMod m = served("a", "1", mod_zip("a", "1"));
      m.name = "Mod a";
      change(m);
      repository({m});
      auto started = run({m.id});
      EXPECT_TRUE(started) << started.error().text();
      return toast().value("message", std::string());
    };
  };
  Engine engine;
  engine.download_base = "https://code.example/";
  auto from_release = [&](std::string version, std::string file) {
    return [=] {
      // Plans a release install; on success the text "planned" is returned, which fails the
      // comparison.
      auto plan = install_paths(engine, "ostrel", version, Build{file, 1, ""}, "/g/O");
      return plan ? std::string("planned") : plan.error().text();
    };
  };
  struct Case {
    const char* name;
    std::function<std::string()> message;
    std::string expected;
  };
  const Case cases[] = {
      {"the repository's version", from_repository([&](RegistryMod& m) { m.version = huge; }),
       "Installing a mod failed: Mod a: the repository gives the version " + quoted +
           ", which cannot be part of a file name"},
      {"the repository's file name", from_repository([&](RegistryMod& m) { m.file = huge; }),
       "Installing a mod failed: Mod a: the repository gives the file name " + quoted +
           ", which cannot be part of a file name"},
      {"the repository's mod id", from_repository([&](RegistryMod& m) { m.id = huge; }),
       "Installing a mod failed: Mod a: invalid mod id " + quoted},
      {"a mod manifest's id",
       [&] {
         // A mod manifest with the long id, read from its own folder.
         write_text(dir / "long-id" / "mod.ron", "(id: \"" + huge + "\", name: \"N\", version: \"1\")");
         auto manifest = read_manifest(dir / "long-id");
         return manifest ? std::string("read") : manifest.error().text();
       },
       "invalid mod id " + quoted},
      {"the release's version", from_release(huge, "a.tar.gz"), quoted + " cannot be part of a file name"},
      {"the release's file name", from_release("1.0.0", huge), quoted + " cannot be part of a file name"},
  };
  for (const Case& c : cases) {
    // The size is checked first, so a failing message prints only its first 300 bytes instead of
    // all 200000.
    std::string message = c.message();
    // A failure shows the message's start alone, as the mend would.
    EXPECT_LT(message.size(), 300u) << c.name << ": " << message.size() << " bytes, " << message.substr(0, 300);
    // The exact comparison runs only on short messages, keeping any failure output bounded.
    if (message.size() < 300) {
      EXPECT_EQ(message, c.expected) << c.name;
    }
  }
}

TEST(ModDownloadPlan, PartFileNamesNeverCollide) {
  // Builds a plan for a fixed file name, m.zip, and returns only the part file's name.
  auto part_of = [](std::string id, std::string version) {
    RegistryMod m;
    m.id = id;
    m.version = version;
    m.file = "m.zip";
    auto plan = mod_download_plan(m, "ostrel", "/lib/Game");
    EXPECT_TRUE(plan) << plan.error().text();
    return plan ? plan->part.filename().string() : std::string();
  };
  // Both were "mod-ostrel-a-b-c-m.zip.part".
  EXPECT_NE(part_of("a-b", "c"), part_of("a", "b-c"));
  // The '-' inside the id is written as %2D, while the dots of the version stay as they are.
  EXPECT_EQ(part_of("hd-textures", "1.0.0"), "mod-ostrel-hd%2Dtextures-1.0.0-m.zip.part");
}

// A part file left under the earlier name may be another mod's bytes: it goes.
TEST_F(RepositoryInstall, APartFileUnderTheEarlierNameIsRemoved) {
  // With id "a-b", version "c" and file "a-b.zip", the earlier name joins to
  // mod-<game>-a-b-c-a-b.zip.part.
  RegistryMod a = served("a-b", "c", mod_zip("a-b", "c"));
  a.file = "a-b.zip";
  repository({a});
  fs::path earlier = work() / "downloads" / fmt::format("mod-{}-a-b-c-a-b.zip.part", game);
  // Foreign bytes at the earlier name; the install must not resume from them.
  write_text(earlier, "bytes of some other mod");
  ASSERT_TRUE(run({"a-b"}));
  json t = toast();
  EXPECT_EQ(t["message"], "Mod a-b c is installed");
  // The earlier file is removed, and the current part file is removed once the mod is installed.
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_FALSE(fs::exists(part(a)));
}

TEST(ModDownloadPlan, NamesCarryTheGame) {
  RegistryMod m;
  m.id = "a";
  m.version = "1.0";
  m.file = "a.tar.xz";
  m.url = "https://files.example/a";
  m.size = 5;
  auto plan = mod_download_plan(m, "ostrel", "/lib/Game");
  ASSERT_TRUE(plan);
  // The work folder sits beside the install: for /lib/Game it is /lib/.marrowvane, and each name
  // carries the game key.
  EXPECT_EQ(plan->part, "/lib/.marrowvane/downloads/mod-ostrel-a-1.0-a.tar.xz.part");
  // Staging names carry game and id but no version or file, so each game and mod has one staging
  // folder.
  EXPECT_EQ(plan->staging, "/lib/.marrowvane/mod-ostrel-a");
  // A record without a sha256 gives an empty digest in the build.
  EXPECT_EQ(plan->build.sha256, "");
  EXPECT_EQ(mods_work_folder("Game"), fs::path("Game/.marrowvane"));
}

// A repository tar whose entries put a drive before "..": the mod installs,
// and the work folder beside its staging folder is as it was.
TEST_F(RepositoryInstall, ATarEntryWithADriveBeforeParentsStaysInStaging) {
  fs::path tar = dir / "zips" / "hostile.tar.gz";
  fs::create_directories(tar.parent_path());
  // Entries put a drive letter before "..", with slashes or backslashes, one with a leading slash
  // as well; each must resolve inside staging.
  testing::write_tar_gz(tar, {testing::file_entry("h/mod.ron", "(id: \"h\", name: \"Hostile\", version: \"1.0.0\")"),
                              testing::file_entry("C:../victim.txt", "evil"),
                              testing::file_entry("C:..\\other\\planted.txt", "evil"),
                              testing::file_entry("/C:../x", "evil")});
  std::string bytes = read_text(tar);
  server.set("/h.tar.gz", zip_reply(bytes));
  RegistryMod h = registry_mod("h", "1.0.0", server.url("/h.tar.gz"), bytes.size());
  h.file = "h.tar.gz";
  repository({h});
  // These stand where the entries would land if they escaped staging: a file beside it and another
  // mod's folder.
  write_text(work() / "victim.txt", "mine");
  write_text(work() / "mod-other" / "kept.txt", "kept");
  // testing::snapshot from the shared helpers, not the local snapshot above.
  auto before = testing::snapshot(work());
  ASSERT_TRUE(run({"h"}));
  EXPECT_EQ(toast()["message"], "Mod h 1.0.0 is installed");
  // The work folder is as it was before: nothing was planted, and the staging folder and part file
  // are gone.
  EXPECT_EQ(testing::snapshot(work()), before);
  EXPECT_EQ(read_text(work() / "victim.txt"), "mine");
  EXPECT_TRUE(fs::exists(mods() / "h" / "mod.ron"));
}

// A record whose version could not be part of a file name does not spoil
// the index: the other mods are listed, recommended and installed, and that
// mod alone fails, when it is installed, with its own text.
TEST_F(RepositoryInstall, ARecordThatCannotNameItsFilesFailsOnlyItsOwnInstall) {
  std::string a_bytes = mod_zip("a", "1.0.0");
  std::string c_bytes = mod_zip("c", "1.0.0");
  server.set("/a.zip", zip_reply(a_bytes));
  server.set("/c.zip", zip_reply(c_bytes));
  // Builds one index entry for the fixture's game, served from /<id>.zip.
  auto record = [&](const std::string& id, const std::string& version, size_t size) {
    return json{{"game", key},    {"id", id},           {"name", "Mod " + id},
                {"description", "d"}, {"author", "Ann"}, {"version", version},
                {"file", id + ".zip"}, {"size", size},   {"url", server.url("/" + id + ".zip")}};
  };
  // b's version "../1" cannot be part of a file name; b has no route served, since it is never
  // fetched.
  json index = {{"mods", json::array({record("a", "1.0.0", a_bytes.size()), record("b", "../1", 10),
                                      record("c", "1.0.0", c_bytes.size())})}};
  server.set("/mods/index.json", Reply{200, index.dump(), "application/json"});
  json recommended = {{"schema", 1},
                      {"mods", json::array({{{"game", key}, {"id", "a"}}, {{"game", key}, {"id", "c"}}})}};
  server.set("/mods/recommended.json", Reply{200, recommended.dump(), "application/json"});
  fetch_mods_registry(app, http_agent(), RepositoryUrls{server.url("/mods/index.json"), server.url("/mods/recommended.json")});

  auto view = game_mods_view(*app, game);
  ASSERT_TRUE(view) << view.error().text();
  // The registry loads despite b's record, and b is still listed as available.
  EXPECT_EQ((*view)["registry"], "ready");
  std::vector<std::string> available, offered;
  for (const json& m : (*view)["available"]) available.push_back(m["id"]);
  for (const json& m : (*view)["recommended"]) offered.push_back(m["id"]);
  EXPECT_EQ(available, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(offered, (std::vector<std::string>{"a", "c"}));

  // Installing and enabling a and c goes through, unaffected by b's record.
  ASSERT_TRUE(run({"a", "c"}, true));
  EXPECT_EQ(toast()["message"], "2 mods are installed");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "c"}));

  app->clear_events();
  // b alone fails, with its own message, when it is installed.
  ASSERT_TRUE(run({"b"}));
  json t = toast();
  EXPECT_EQ(t["message"],
            "Installing a mod failed: Mod b: the repository gives the version \"../1\", which cannot be part of a file name");
  EXPECT_EQ(t["error"], true);
  EXPECT_FALSE(fs::exists(mods() / "b"));
  // Nothing was downloaded, so no work folder was created.
  EXPECT_FALSE(fs::exists(work()));
}

}  // namespace
}  // namespace mv
