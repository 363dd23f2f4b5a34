#include "formats/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <random>

#include <fmt/format.h>

#include "support/file_lock.h"
#include "support/files.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 3> kOnLaunchNames = {"minimize", "keep-open", "close"};

// The format accepts the object or array form only; other values never reach
// the field reader.
bool starts_like_record(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{' || c == '[';
  }
  return false;
}

}  // namespace

std::string_view on_launch_text(OnLaunch value) { return kOnLaunchNames[static_cast<size_t>(value)]; }

Result<OnLaunch> on_launch_variant(std::string_view text) {
  for (size_t k = 0; k < kOnLaunchNames.size(); k++) {
    if (kOnLaunchNames[k] == text) return static_cast<OnLaunch>(k);
  }
  return fail(Error(json::unknown_variant_message(text, kOnLaunchNames)));
}

json::Read<OnLaunch> read_on_launch(const json::Value& v) {
  auto index = json::read_unit_variant(v, kOnLaunchNames, "OnLaunch");
  if (!index) return std::unexpected(index.error());
  return static_cast<OnLaunch>(*index);
}

json::Read<std::optional<fs::path>> read_optional_path(const json::Value& v) {
  auto s = json::read_optional_string(v);
  if (!s) return json::error_of(s);
  if (!*s) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(**s));
}

json::Read<std::map<std::string, fs::path>> read_path_map(const json::Value& v) {
  auto m = json::read_string_map(v);
  if (!m) return json::error_of(m);
  std::map<std::string, fs::path> out;
  for (auto& [id, path] : *m) out[id] = fs::path(path);
  return out;
}

Result<Settings> parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  if (!starts_like_record(text)) return fail("expected a settings object");
  auto doc = json::parse(text);
  if (!doc) return fail(json::to_error(doc.error()));
  static constexpr json::FieldRule<Settings> kRules[] = {
      {"libraryDir", json::set<&Settings::library_dir, read_optional_path>, false, false},
      {"onLaunch", json::set<&Settings::on_launch, read_on_launch>, false, false},
      {"installs", json::set<&Settings::installs, read_path_map>, false, false},
  };
  auto settings = json::read_record(*doc, "Settings", kRules);
  if (!settings) return fail(json::to_error(settings.error()));
  return std::move(*settings);
}

Settings read_settings(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return Settings{};
  auto settings = parse_settings(*text);
  return settings ? *settings : Settings{};
}

Result<std::string> format_settings(const Settings& settings) {
  auto path_string = [](const fs::path& p) -> Result<std::string> {
    if (!is_valid_utf8(p.native())) return fail("path contains invalid UTF-8 characters");
    return p.native();
  };
  std::string out = "{\n  \"libraryDir\": ";
  if (settings.library_dir) {
    auto s = path_string(*settings.library_dir);
    if (!s) return s;
    out += json::quote(*s);
  } else {
    out += "null";
  }
  out += ",\n  \"onLaunch\": " + json::quote(on_launch_text(settings.on_launch));
  std::vector<std::pair<std::string, std::string>> installs;
  for (const auto& [id, path] : settings.installs) {
    auto s = path_string(path);
    if (!s) return s;
    installs.emplace_back(id, std::move(*s));
  }
  out += ",\n  \"installs\": " + json::string_members(installs, 2) + "\n}";
  return out;
}

namespace {

// Another launcher of the same user may save at the same moment: the saves
// take turns on a lock file beside the settings.
Result<FileLock> lock_settings(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()));
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = try_lock_file(lock_path, LockWait::UntilFree);
  if (!lock) return fail(lock.error());
  if (!*lock) return fail("another launcher is saving {}; try again", path_text(path));
  return std::move(**lock);
}

// What a save finds at the file it writes, read under the save lock.
struct Stored {
  fs::path target;                   // the file a write lands on: the end of a link
  std::optional<Settings> settings;  // what it holds, when that is valid settings
  bool unreadable = false;           // it is there and holds no valid settings
};

Result<Stored> read_stored(const fs::path& path) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  Stored stored{.target = *target, .settings = std::nullopt};
  if (auto text = read_file(*target)) {
    if (auto settings = parse_settings(*text)) stored.settings = std::move(*settings);
  }
  // A folder cannot be saved over, so it is left as it is for the write to fail on.
  stored.unreadable = !stored.settings && exists_no_follow(*target) && !is_real_folder(*target);
  return stored;
}

// What this launcher cannot read may be a newer build's settings or the
// player's own edit, and the defaults it gave are no reason to lose it: it is
// kept beside itself before the new file takes its place, and a file that
// cannot be kept is not replaced.
Status replace_stored(const Stored& stored, std::string_view text) {
  if (stored.unreadable) {
    if (auto kept = keep_aside(stored.target, ".unreadable"); !kept) return fail(kept.error());
  }
  return write_file_atomic(stored.target, text);
}

}  // namespace

Status save_settings_file(const fs::path& path, const Settings& settings) {
  auto text = format_settings(settings);
  if (!text) return fail(text.error());
  auto lock = lock_settings(path);
  if (!lock) return fail(lock.error());
  auto stored = read_stored(path);
  if (!stored) return fail(stored.error());
  return replace_stored(*stored, *text);
}

Result<Settings> update_settings_file(const fs::path& path, const Settings& fallback,
                                      const std::function<void(Settings&)>& change) {
  auto lock = lock_settings(path);
  if (!lock) return fail(lock.error());
  auto stored = read_stored(path);
  if (!stored) return fail(stored.error());
  // What the file holds now includes another launcher's saves since this
  // one read it; a file that is gone or damaged has nothing better than what
  // this launcher holds.
  Settings settings = stored->settings.value_or(fallback);
  change(settings);
  auto text = format_settings(settings);
  if (!text) return fail(text.error());
  if (auto written = replace_stored(*stored, *text); !written) return fail(written.error());
  return settings;
}

bool can_write_dir(const fs::path& dir) {
  fs::path probe = dir / ".marrowvane-write-test";
  auto create = [&] { return UniqueFd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)); };
  UniqueFd fd = create();
  if (fd.get() < 0 && errno == EEXIST) {
    // Something already carries the probe's name: leave it alone and probe
    // under a fresh name instead.
    std::random_device rd;
    probe = dir / fmt::format(".marrowvane-write-test-{:08x}", rd());
    fd = create();
  }
  if (fd.get() < 0) return false;
  fd.reset();
  ::unlink(probe.c_str());
  return true;
}

}  // namespace mv
