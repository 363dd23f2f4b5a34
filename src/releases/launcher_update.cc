#include "releases/launcher_update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <strings.h>
#include <thread>

#include "core/launch.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace mv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() && strncasecmp(url.data(), scheme.data(), scheme.size()) == 0 &&
         url[scheme.size()] != '/';
}

std::unexpected<Error> invalid_release(Error why) { return fail(std::move(why).wrap(std::string(kInvalidRelease))); }

// Where a release is fetched from: the feed's top level, or a platform's
// entry under "platforms".
struct FeedEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // read for its type alone; nothing shows it
  std::optional<FeedEntry> platform;  // this build's entry under "platforms"
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

json::Read<FeedEntry> read_feed_entry(const json::Value& v) {
  static constexpr json::FieldRule<FeedEntry> kRules[] = {
      {"url", json::set<&FeedEntry::url>, false, false},
      {"signature", json::set<&FeedEntry::signature>, false, false},
  };
  return json::read_record(v, "FeedEntry", kRules);
}

// "platforms": null or a map from platform keys to entries. Only this
// build's entry is read, and it must be there once at most; the others are
// other builds' business.
json::Read<std::optional<FeedEntry>> read_platforms(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.kind != json::Value::Kind::Object) return std::unexpected(json::invalid_type(v, "a map"));
  static constexpr json::FieldKey kThisBuild[] = {{kLauncherPlatform, false, false}};
  std::optional<FeedEntry> entry;
  auto read = json::read_fields(v, "Platforms", kThisBuild, [&](size_t, const json::Value& item) -> json::Read<void> {
    auto e = read_feed_entry(item);
    if (!e) return json::error_of(e);
    entry = std::move(*e);
    return {};
  });
  if (!read) return json::error_of(read);
  return entry;
}

// The feed by the strict reader, with its limits: no trailing bytes, a NUL
// included, no deeper nesting and no more values than any other document.
Result<Feed> read_feed(std::string_view document) {
  static constexpr json::FieldRule<Feed> kRules[] = {
      {"version", json::set<&Feed::version>},
      {"notes", json::set<&Feed::notes>, false, false},
      {"pub_date", json::set<&Feed::pub_date>, false, false},
      {"platforms", json::set<&Feed::platform, read_platforms>, false, false},
      {"url", json::set<&Feed::url>, false, false},
      {"signature", json::set<&Feed::signature>, false, false},
  };
  auto root = json::parse(document);
  if (!root) return invalid_release(json::to_error(root.error()));
  auto feed = json::read_record(*root, "Feed", kRules);
  if (!feed) return invalid_release(json::to_error(feed.error()));
  return std::move(*feed);
}

// "60 s", or "1500 ms" for a time that is not whole seconds.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

// Counts what arrives and fails once fewer than the limit's bytes came in
// the last window. Samples of the running total are kept at most a 64th of
// the window apart, so the count errs only towards leniency.
class LowSpeedLimit {
 public:
  explicit LowSpeedLimit(const UpdateLimits& limits)
      : window_(limits.low_speed_window), bytes_(limits.low_speed_bytes), start_(Clock::now()) {
    samples_.push_back({start_, 0});
  }

  void add(uint64_t n) { total_ += n; }

  Status check() {
    const auto now = Clock::now();
    if (now - samples_.back().at >= window_ / 64) samples_.push_back({now, total_});
    // The newest sample at or before the window's start is its baseline.
    while (samples_.size() > 1 && samples_[1].at <= now - window_) samples_.pop_front();
    if (now - start_ < window_) return {};
    if (total_ - samples_.front().total >= bytes_) return {};
    return fail("the download is too slow: fewer than {} arrived in {}", amount(bytes_), seconds_text(window_));
  }

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t total;
  };
  static std::string amount(uint64_t bytes) {
    if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
  }

  std::chrono::milliseconds window_;
  uint64_t bytes_;
  Clock::time_point start_;
  uint64_t total_ = 0;
  std::deque<Sample> samples_;
};

// Writes the body to the temporary file and feeds the signature check with
// the same bytes. The signature is only known good at the end, so until then
// the body is a stranger's: it may take the disk up to its reserve, no
// further.
class UpdateSink : public BodySink {
 public:
  UpdateSink(int fd, MinisignCheck& check, const UpdateProgress& progress, FileSpaceBudget& space,
             const std::atomic<bool>* cancel, const UpdateLimits& limits)
      : fd_(fd), check_(check), progress_(progress), space_(space), cancel_(cancel), speed_(limits) {}

  Status head(const ResponseHead& head) override {
    if (head.content_length) {
      if (*head.content_length > kLauncherUpdateLimit)
        return fail("the update is {} bytes, more than a launcher can be", *head.content_length);
      if (auto free = space_.require(*head.content_length); !free) return free;
      announced_ = *head.content_length;
    }
    if (progress_.started) progress_.started(head.content_length);
    return poll();
  }

  Status data(std::span<const char> bytes) override {
    const uint64_t rest = announced_ > received_ ? announced_ - received_ : 0;
    received_ += bytes.size();
    if (received_ > kLauncherUpdateLimit) return fail("the update is larger than a launcher can be");
    if (auto free = space_.take(bytes.size(), rest); !free) return free;
    if (auto ok = write_all(fd_, std::string_view(bytes.data(), bytes.size())); !ok) return context(std::move(ok), "cannot write the update");
    check_.update(std::string_view(bytes.data(), bytes.size()));
    speed_.add(bytes.size());
    if (progress_.chunk) progress_.chunk(bytes.size());
    return poll();
  }

  Status poll() override {
    if (cancel_ && cancel_->load()) return fail(Error::cancelled());
    return speed_.check();
  }

 private:
  int fd_;
  MinisignCheck& check_;
  const UpdateProgress& progress_;
  FileSpaceBudget& space_;
  const std::atomic<bool>* cancel_;
  LowSpeedLimit speed_;
  uint64_t announced_ = 0;  // the Content-Length, 0 when none came
  uint64_t received_ = 0;
};

Status fsync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail_errno(errno);
  if (::fsync(dir.get()) != 0) return fail_errno(errno);
  return {};
}

// Removes the temporary file unless it was renamed into place.
struct TempFile {
  std::filesystem::path path;
  bool kept = false;
  ~TempFile() {
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

Status download_checked(const HttpClient& client, const LauncherRelease& release, MinisignCheck& check, int fd,
                        const std::filesystem::path& file, const UpdateProgress& progress,
                        const std::atomic<bool>* cancel, const UpdateLimits& limits) {
  FileSpaceBudget space(file, limits.free_space);
  UpdateSink sink(fd, check, progress, space, cancel, limits);
  auto sent = client.get(release.url, std::nullopt, sink);
  if (!sent) {
    HttpError& e = sent.error();
    switch (e.kind) {
      case HttpError::Kind::Sink: return fail(std::move(e.error));
      case HttpError::Kind::Body: return fail(std::move(e.error).wrap("the download broke off"));
      default: return fail(std::move(e.error).wrap(fmt::format("cannot download {}", release.url)));
    }
  }
  if (auto ok = check.finish(fd); !ok) return context(std::move(ok), "the update's signature is not valid");
  return {};
}

// Starts `spec`, again for a moment while another thread's child briefly
// holds the just-written file open (ETXTBSY).
Result<pid_t> start_fresh_program(const ChildSpec& spec) {
  for (int attempt = 0;; ++attempt) {
    auto pid = start_child(spec);
    if (pid || attempt == 20 || pid.error().text() != Error::from_errno(ETXTBSY).text()) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Waits for `pid` until `deadline`; nothing when it is still running then.
std::optional<ProcessEnd> wait_until(pid_t pid, Clock::time_point deadline, const std::atomic<bool>* cancel) {
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFSIGNALED(status)) return ProcessEnd{.signalled = true, .value = WTERMSIG(status)};
      return ProcessEnd{.signalled = false, .value = WEXITSTATUS(status)};
    }
    if (done < 0 && errno != EINTR) return ProcessEnd{.signalled = false, .value = 255};
    if (Clock::now() >= deadline || (cancel && cancel->load())) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the program printed, up to `limit` bytes, until it closed its output
// or the deadline passed (then `late`).
struct Printed {
  std::string text;
  bool late = false;
};
Printed read_until(int fd, Clock::time_point deadline, size_t limit, const std::atomic<bool>* cancel) {
  Printed out;
  char buffer[512];
  while (out.text.size() < limit) {
    if (cancel && cancel->load()) {
      out.late = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      out.late = true;
      break;
    }
    struct pollfd p {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    auto n = read_some(fd, buffer);
    if (!n || *n == 0) break;
    out.text.append(buffer, *n);
  }
  return out;
}

// The downloaded program must be the offered version and newer than the
// running one: the feed's version is not signed, the program is.
Status check_program_version(const std::filesystem::path& program, const LauncherRelease& release,
                             const SemVer& running, std::chrono::milliseconds timeout,
                             const std::atomic<bool>* cancel) {
  auto said = program_version(program, timeout, cancel);
  if (!said && said.error().is_cancelled()) return fail(std::move(said.error()));
  if (!said) return fail(std::move(said.error()).wrap("the downloaded launcher cannot say its version"));
  if (*said != release.version)
    return fail("the downloaded launcher is version {}, not the offered {}", *said, release.version);
  auto version = parse_semver(*said);
  if (!version) return fail("the downloaded launcher's version {:?} is not a version", *said);
  if (compare_precedence(*version, running) != std::strong_ordering::greater)
    return fail("the downloaded launcher's version {} is not newer than the running {}", *said, running.text());
  return {};
}

}  // namespace

Result<MinisignKey> launcher_update_key(std::string_view pubkey_base64) {
  if (pubkey_base64.empty()) return fail(Error(std::string(kUpdatesOff)));
  auto text = decode_base64(pubkey_base64);
  if (!text) return fail("the build's update key is not base64 text");
  return parse_minisign_key(*text);
}

Result<std::string> program_version(const std::filesystem::path& program, std::chrono::milliseconds timeout,
                                    const std::atomic<bool>* cancel) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail_errno(errno);
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  // No display: a program that ignores the argument cannot open a window.
  ChildSpec spec;
  spec.program = program;
  spec.argv = {program.native(), "--version"};
  spec.working_dir = program.parent_path();
  spec.stdout_fd = to_parent.get();
  spec.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  auto pid = start_fresh_program(spec);
  if (!pid) return fail(std::move(pid.error()).wrap("cannot start it"));
  to_parent.reset();

  const auto deadline = Clock::now() + timeout;
  Printed printed = read_until(from_child.get(), deadline, 4096, cancel);
  std::optional<ProcessEnd> end = printed.late ? std::nullopt : wait_until(*pid, deadline, cancel);
  if (!end) {
    // Its own session: the group takes any helper it started with it.
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    (void)wait_process(*pid);
    if (cancel && cancel->load()) return fail(Error::cancelled());
    return fail("it gave no answer within {}", seconds_text(timeout));
  }
  if (end->failed()) return fail("it ended with {}", process_end_text(*end));
  std::string_view line = printed.text;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.empty()) return fail("it printed nothing");
  if (line.find('\n') != std::string_view::npos || !parse_semver(line))
    return fail("it printed {:?}, not a version", printed.text.substr(0, 200));
  return std::string(line);
}

Status check_update_endpoint(std::string_view url) {
  if (!is_https(url)) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return {};
}

Result<std::optional<LauncherRelease>> read_launcher_feed(std::string_view document, const SemVer& running) {
  auto feed = read_feed(document);
  if (!feed) return fail(std::move(feed.error()));
  std::string_view bare = feed->version;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_semver(bare);
  if (!version) {
    return invalid_release(std::move(version.error())
                               .wrap(fmt::format("the feed's version {} is not a version",
                                                 quoted_value(feed->version, json::quote))));
  }
  // The feed is not signed: never offer the running version or an older one.
  if (compare_precedence(*version, running) != std::strong_ordering::greater) return std::nullopt;

  // This build's entry when the feed has one, else the document's own fields.
  FeedEntry entry = feed->platform.value_or(FeedEntry{feed->url, feed->signature});
  if (!entry.url) return fail("the `url` field was not set on the updater response");
  if (!entry.signature) return fail("the `signature` field was not set on the updater response");
  if (!is_https(*entry.url)) return fail("The update's download address must use a secure protocol like `https`.");
  auto signature_text = decode_base64(*entry.signature);
  if (!signature_text) return fail("the `signature` field is not base64 text");

  LauncherRelease release;
  release.version = std::string(bare);
  release.notes = feed->notes.value_or("");
  release.url = std::move(*entry.url);
  release.signature = std::move(*signature_text);
  return release;
}

Result<std::optional<LauncherRelease>> check_launcher_update(const HttpClient& client, std::string_view endpoint,
                                                             const SemVer& running, std::string_view pubkey_base64) {
  // Nothing a keyless build could install is worth offering.
  if (auto key = launcher_update_key(pubkey_base64); !key) return fail(std::move(key.error()));
  if (auto ok = check_update_endpoint(endpoint); !ok) return fail(std::move(ok.error()));
  auto document = fetch_text(client, endpoint);
  if (!document) return fail(std::move(document.error()).wrap(std::string(kInvalidRelease)));
  return read_launcher_feed(*document, running);
}

Result<std::filesystem::path> launcher_update_target() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running launcher: {}", ec.message());
  return self;
}

Status install_launcher_update(const HttpClient& client, const LauncherRelease& release, const MinisignKey& key,
                               const SemVer& running, const std::filesystem::path& target,
                               const UpdateProgress& progress, const std::atomic<bool>* cancel,
                               const UpdateLimits& limits) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // A system-wide install cannot be replaced by the player: say so before
  // downloading anything.
  if (::access(folder.c_str(), W_OK) != 0) return fail("{} is not writable", folder.string());

  // Checked before any byte is written, so a signature made with another key,
  // or a forged one, costs no download.
  auto check = MinisignCheck::start(key, release.signature);
  if (!check) return fail(std::move(check.error()).wrap("the update's signature is not valid"));

  // A private file in the same folder, so the final rename is atomic.
  // A std::string first: GCC 12 takes `"..." + std::string&&` for an overlapping copy (-Wrestrict).
  std::string pattern = (folder / (std::string(".") + target.filename().string() + ".update-XXXXXX")).string();
  TempFile temp;
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot create a file in {}", folder.string())));
  temp.path = pattern;

  if (auto ok = download_checked(client, release, *check, fd.get(), temp.path, progress, cancel, limits); !ok)
    return ok;
  if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0)
    return fail(Error::from_errno(errno).wrap("cannot finish the update's file"));
  if (auto ok = fd.close(); !ok) return context(std::move(ok), "cannot finish the update's file");
  if (cancel && cancel->load()) return fail(Error::cancelled());
  if (auto ok = check_program_version(temp.path, release, running, limits.version_timeout, cancel); !ok) return ok;
  if (cancel && cancel->load()) return fail(Error::cancelled());
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot replace {}", target.string())));
  temp.kept = true;
  // The new file is in place; a failed folder sync only weakens durability.
  (void)fsync_folder(folder);
  return {};
}

}  // namespace mv
