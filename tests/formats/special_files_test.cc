// A FIFO where the launcher reads one of its files (start-up, the settings
// reads under the Launcher lock, listings) fails that read at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/fifo_trap.h"
#include "common/temp_dir.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"
#include "formats/mod_manifest.h"
#include "formats/settings_file.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

TEST(SpecialFiles, AFifoInPlaceOfAFileFailsAtOnce) {
  struct Case {
    std::string name;
    fs::path where;  // below the test's folder
    // The reader's outcome as text: its error chain, or what it gave.
    std::function<std::string(const fs::path& root)> read;
    std::string expected;  // "{}" stands for the FIFO's path
  };
  auto error_or = [](const auto& result, std::string ok) { return result ? ok : result.error().text(); };
  const Case cases[] = {
      {"the engine's settings", "game/config/settings.ron",
       [&](const fs::path& root) { return error_or(read_settings_text(root / "game"), "read"); },
       "cannot read {}: it is not a regular file"},
      // Without settings.ron the sample is read; a FIFO there counts as no sample.
      {"the engine's sample settings", "game/config/settings.example.ron",
       [](const fs::path& root) {
         auto text = read_settings_text(root / "game");
         return text ? (*text ? "a sample" : "no sample") : text.error().text();
       },
       "no sample"},
      {"a mod manifest", "mods/m/mod.ron",
       [&](const fs::path& root) { return error_or(read_manifest(root / "mods/m"), "read"); },
       "cannot read {}: it is not a regular file"},
      {"the install record", "game/.marrowvane/install.json",
       [&](const fs::path& root) { return error_or(read_record(root / "game"), "read"); },
       "it is not a regular file"},
      // Start-up takes unreadable settings as the defaults.
      {"the launcher settings", "config/settings.json",
       [](const fs::path& root) {
         return read_settings(root / "config/settings.json") == Settings{} ? "defaults" : "other";
       },
       "defaults"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    fs::path fifo = dir / c.where.string();
    testing::FifoTrap trap(fifo);
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, fifo.string());
    EXPECT_EQ(c.read(dir.path()), expected) << c.name;
    EXPECT_FALSE(trap.sprung()) << c.name;
  }
}

}  // namespace
}  // namespace mv
