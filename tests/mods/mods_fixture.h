// A launcher with one installed game whose mods folder is `mods` inside the
// install folder, and a way to fill the mods repository and the mods folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fake_app.h"
#include "common/http_server.h"
#include "core/catalogue.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"

namespace mv::testing {

// A file host's answer with a zip's `body`, running `before` first.
inline Reply zip_reply(std::string body, std::function<void()> before = {}) {
  return make_reply(std::move(body), "application/zip", std::move(before));
}

// Each test gets a fresh temporary folder, a FakeApp rooted there, and the first built-in game
// installed at library/Game with a settings.ron naming "mods" as its mods folder.
class ModsFixture : public ::testing::Test {
 protected:
  ModsFixture() {
    Launcher launcher;
    launcher.games = builtin_catalogue();
    launcher.settings_path = app->folders().config / "settings.json";
    launcher.default_library_dir = dir / "library";
    launcher.registry = RegistryReady{};
    // key and game are read before the launcher is moved into the app; after that the games are
    // reachable only through lock_launcher.
    key = launcher.games[0].engine->mods_key;
    game = launcher.games[0].id;
    app->install(std::move(launcher));
    // Starts with no enabled mods; tests call settings_ron again to enable some.
    settings_ron("");
    set_installed(true);
  }

  std::filesystem::path install() { return dir / "library" / "Game"; }
  std::filesystem::path mods() { return install() / "mods"; }
  std::filesystem::path work() { return dir / "library" / ".marrowvane"; }

  void settings_ron(const std::string& enabled) {
    write_text(settings_ron_path(install()),
               fmt::format("(\n    iso_path: None,\n    mods_dir: Some(\"mods\"),\n    mods: [{}],\n)\n", enabled));
  }
  // A settings file that cannot be read gives an empty list, so tests compare against an empty
  // vector instead of failing here.
  std::vector<std::string> enabled() { return read_enabled_mods(install()).value_or(std::vector<std::string>{}); }

  void set_installed(bool installed) {
    auto launcher = lock_launcher(*app);
    if (installed) {
      // On disk too: a job's end reads the install state again.
      Record record;
      record.version = "1.0.0";
      record.platform = "linux";
      EXPECT_TRUE(write_record(install(), record));
      // The settings' install map and the game's Installed value both point at install(), so
      // memory matches the record on disk.
      launcher->settings.installs[launcher->games[0].id] = install();
      launcher->games[0].installed = Installed{install(), record};
    } else {
      launcher->settings.installs.erase(launcher->games[0].id);
      launcher->games[0].installed.reset();
    }
  }

  // Writes only mod.ron, with the name defaulting to the id and a fixed author.
  void mod_folder(const std::string& id, const std::string& version, const std::string& name = "") {
    write_text(mods() / id / "mod.ron", fmt::format("(id: \"{}\", name: \"{}\", version: \"{}\", authors: [\"Ann\"])",
                                                    id, name.empty() ? id : name, version));
  }

  // Fills every field from id and version: file is <id>.zip, and an empty url picks a default
  // built from the id.
  RegistryMod registry_mod(const std::string& id, const std::string& version, const std::string& url = "",
                           uint64_t size = 1) {
    RegistryMod m;
    m.game = key;
    m.id = id;
    m.name = "Mod " + id;
    m.description = "about " + id;
    m.author = "Ann";
    m.version = version;
    m.file = id + ".zip";
    m.size = size;
    m.url = url.empty() ? "https://files.example/" + id + ".zip" : url;
    return m;
  }

  void repository(std::vector<RegistryMod> mods, std::vector<Recommended> recommended = {}) {
    auto launcher = lock_launcher(*app);
    // Replaces the repository contents and recommendations wholesale under the launcher lock.
    launcher->registry = RegistryReady{std::move(mods)};
    launcher->recommended = std::move(recommended);
  }

  // dir is declared before app, so it is constructed first and app is given its path.
  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(dir.path());
  std::string key;
  std::string game;
};

}  // namespace mv::testing
