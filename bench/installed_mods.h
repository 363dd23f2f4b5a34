// The fixture of the benchmarks that read a game's mods: the first game of
// the catalogue installed with 500 mods, a third of them on, and a
// repository index of 2,000 mods of that game, the first 500 of them the
// installed ids at other versions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.h"
#include "core/catalogue.h"
#include "core/model.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"

namespace mv::bench {

constexpr size_t kInstalledMods = 500;
constexpr size_t kIndexMods = 2000;

// What the benchmarks' fixtures differ in; each keeps the fixture its
// figures were first measured on.
struct InstalledModsOptions {
  bool broken_manifests = false;  // every tenth manifest cut short
  bool index_digests = false;     // the index gives each mod's SHA-256
  size_t recommended = 0;         // every ninth repository mod, this many of them
};

inline std::string installed_mod_id(size_t i) { return fmt::format("mod-{:04}", i); }

// Writes the install's mods, engine settings file and install record into
// `install`, and returns the launcher that knows them; nothing, having said
// why on stderr, when a file cannot be written.
inline std::optional<Launcher> installed_mods_launcher(const std::filesystem::path& install,
                                                       const InstalledModsOptions& options = {}) {
  std::string enabled;
  for (size_t i = 0; i < kInstalledMods; i++) {
    std::string id = installed_mod_id(i);
    std::string manifest =
        options.broken_manifests && i % 10 == 9
            ? "(id: \"" + id + "\", name: "
            : fmt::format("(id: \"{}\", name: \"Mod {}\", version: \"1.{}.0\", description: Some(\"A mod.\"), "
                          "authors: [\"Ann\", \"Bo\"], dependencies: [])",
                          id, i, i % 13);
    if (!write_fixture(install / "mods" / id / "mod.ron", manifest)) return std::nullopt;
    if (i % 3 == 0) enabled += fmt::format("\"{}\", ", id);
  }
  std::string settings =
      fmt::format("(\n    iso_path: None,\n    mods_dir: Some(\"mods\"),\n    mods: [{}],\n)\n", enabled);
  if (!write_fixture(settings_ron_path(install), settings)) return std::nullopt;
  Record record;
  record.version = "1.0.0";
  record.platform = "linux";
  if (failed(write_record(install, record), "cannot write the install record")) return std::nullopt;

  Launcher launcher;
  launcher.games = builtin_catalogue();
  std::string key = launcher.games[0].engine->mods_key;
  std::vector<RegistryMod> index;
  for (size_t i = 0; i < kIndexMods; i++) {
    RegistryMod m;
    m.game = key;
    m.id = i < kInstalledMods ? installed_mod_id(i) : fmt::format("remote-{:04}", i);
    m.name = "Mod " + m.id;
    m.description = "A mod from the repository with a description of a usual length for a card.";
    m.author = "Someone";
    m.version = fmt::format("1.{}.0", (i * 7) % 17);
    m.file = m.id + ".zip";
    m.size = 1000000 + i;
    if (options.index_digests) m.sha256 = std::string(64, 'a');
    m.url = "https://files.example/" + m.file;
    index.push_back(std::move(m));
  }
  for (size_t i = 0; i < options.recommended; i++) {
    launcher.recommended.push_back(Recommended{key, index[i * 9].id, std::string("good")});
  }
  launcher.registry = RegistryReady{std::move(index)};
  launcher.settings.installs[launcher.games[0].id] = install;
  launcher.games[0].installed = Installed{install, std::move(record)};
  return launcher;
}

}  // namespace mv::bench
