// The one long task a game may run at a time, as the game's view shows it.
// The machinery that records, reports and ends jobs lives in core/jobs.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

enum class JobKind : uint8_t {
  Installing,
  Updating,
  Verifying,
  Uninstalling,
  Playing,
  InstallingMods,
  ImportingTextures,
};

// "Installing", "Updating", ... "Installing mods", "Importing textures".
std::string_view busy_title(JobKind kind);
// "Installing failed", ... "The game failed", "Importing the HD texture pack failed".
std::string_view failure_verb(JobKind kind);

struct Job {
  std::string label;
  std::string detail;
  std::optional<float> progress;  // fraction done, absent for an indeterminate bar
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool cancellable = false;
  JobKind kind = JobKind::Installing;
};

}  // namespace mv
