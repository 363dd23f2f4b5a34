/*
 * Fetches one release or mod archive into a part file that survives between attempts, resuming
 * with a Range request and checking size and SHA-256 at the end. download_resumable locks the part
 * file, drops any part file under the earlier naming, trims an over-long one and requires free
 * space. It then hands the request to transfer, whose PartFileSink opens the part file on the
 * response head (appending on 206, truncating otherwise), writes the body within the expected size
 * and reports progress. install_paths and the two name functions build a plan's paths, and
 * clean_staging takes the staging and empty work folders away afterwards.
 */
#include "releases/download.h"

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/events.h"
#include "formats/release_manifest.h"
#include "support/file_lock.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

// The first byte a Content-Range of "bytes FIRST-LAST/TOTAL" covers.
std::optional<uint64_t> range_start(std::string_view value) {
  if (value.size() < 6 || strncasecmp(value.data(), "bytes ", 6) != 0) return std::nullopt;
  value.remove_prefix(6);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  uint64_t first = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
  // The number must be followed by '-', so "bytes 500" with nothing after it is refused.
  if (ec != std::errc() || end == value.data() || end == value.data() + value.size() || *end != '-') {
    return std::nullopt;
  }
  return first;
}

// Receives the body into the part file.
class PartFileSink : public BodySink {
 public:
  // received_ starts at the bytes already in the part file, and asked_from_ keeps that offset so
  // that a 206 can be checked against it.
  PartFileSink(const DownloadPlan& plan, DownloadProgress& progress, uint64_t have, FileSpaceBudget& space)
      : plan_(plan), progress_(progress), space_(space), received_(have), asked_from_(have) {}

  Status head(const ResponseHead& head) override {
    // Any other status, such as a 200 from a server that ignores Range, is taken as the whole body
    // from byte 0, so the count restarts and the file is truncated.
    bool resumed = head.status == 206;
    if (resumed) {
      // A 206 for another place than we asked would splice the wrong bytes in.
      auto start = head.content_range ? range_start(*head.content_range) : std::nullopt;
      if (!start || *start != asked_from_) {
        return fail("the server resumed the download at the wrong place ({})",
                    head.content_range.value_or("no Content-Range"));
      }
    } else {
      received_ = 0;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumed ? O_APPEND : O_TRUNC);
    int fd = ::open(plan_.part.c_str(), flags, 0644);
    if (fd < 0) return context(Status(fail_errno(errno)), "cannot write {}", path_text(plan_.part));
    file_ = UniqueFd(fd);
    return report_download_progress(progress_, received_);
  }

  Status data(std::span<const char> bytes) override {
    uint64_t size = plan_.build.size;
    // A server that sends more than announced is wrong: one byte past the
    // size is kept, no more, so that the next attempt finds the part file
    // too long and starts afresh (one of exactly the size would pass as done).
    uint64_t limit = size < std::numeric_limits<uint64_t>::max() ? size + 1 : size;
    // Example: with size 1000, 995 received and a 10-byte chunk, limit is 1001, room 6 and keep 6.
    // received_ becomes 1005 and the call fails, leaving a 1001-byte part file.
    uint64_t room = received_ < limit ? limit - received_ : 0;
    size_t keep = static_cast<size_t>(std::min<uint64_t>(room, bytes.size()));
    if (keep > 0) {
      // The space budget is told both the bytes written now and what is still expected; past the
      // size, that is just what is written.
      uint64_t rest = received_ < size ? size - received_ : keep;
      if (auto free = space_.take(keep, rest); !free) return free;
      if (auto w = write_all(file_.get(), std::string_view(bytes.data(), keep)); !w) return w;
    }
    // Every byte sent is counted, kept or not, so the failure message gives the server's real
    // total.
    received_ += bytes.size();
    if (received_ > size) return fail("the download stopped at {} of {} bytes", received_, size);
    return report_download_progress(progress_, received_);
  }

  Status poll() override {
    const JobContext& c = progress_.context;
    // The cancel flag is read only while the job allows cancelling.
    if (!c.not_cancellable && c.cancel->load(std::memory_order_relaxed)) return fail(Error::cancelled());
    return {};
  }

  Status close() { return file_.close(); }
  uint64_t received() const { return received_; }

 private:
  const DownloadPlan& plan_;
  DownloadProgress& progress_;
  FileSpaceBudget& space_;
  UniqueFd file_;
  uint64_t received_;
  uint64_t asked_from_;
};

// A range of "N-" asks for everything from byte N. have is updated even on failure, so the caller
// knows how long the part file now is.
Status transfer(const DownloadPlan& plan, DownloadProgress& progress, uint64_t& have, const HttpClient& client,
                FileSpaceBudget& space) {
  PartFileSink sink(plan, progress, have, space);
  std::optional<std::string> range;
  if (have > 0) range = fmt::format("{}-", have);
  auto sent = client.get(plan.url, range, sink);
  // The file is closed whatever the request did; a close error is returned only when the request
  // itself succeeded.
  Status closed = sink.close();
  have = sink.received();
  if (!sent) {
    HttpError& e = sent.error();
    switch (e.kind) {
      case HttpError::Kind::Request:
      case HttpError::Kind::Status: return fail(std::move(e.error).wrap(fmt::format("cannot download {}", plan.url)));
      case HttpError::Kind::Body: return fail(std::move(e.error).wrap("the download broke off"));
      // The sink's own errors (cancel, space, wrong resume place) are passed on as they are,
      // without the address.
      case HttpError::Kind::Sink: return fail(std::move(e.error));
    }
  }
  return closed;
}

}  // namespace

Result<DownloadPlan> install_paths(const Engine& engine, std::string_view game_id, std::string_view version,
                                   const Build& build, const fs::path& install_folder) {
  // Every piece is checked before any path or address is built from it.
  for (std::string_view part : {game_id, version, std::string_view(build.file)}) {
    if (!is_safe_name_part(part)) return fail("{} cannot be part of a file name", quoted_value(part, json::quote));
  }
  fs::path parent = install_folder.parent_path();
  // Example: an install folder "/g/game" gives "/g/.marrowvane", and a bare "game" gives
  // "game/.marrowvane".
  fs::path work = (parent.empty() ? install_folder : parent) / ".marrowvane";
  DownloadPlan plan;
  // Example: version "1.2" and file "g.zip" give "<base>v1.2/g.zip".
  plan.url = fmt::format("{}v{}/{}", engine.download_base, version, build.file);
  plan.build = build;
  plan.part = work / "downloads" / part_file_name({game_id, version, build.file});
  if (auto earlier = earlier_part_file_name({game_id, version, build.file}); !earlier.empty()) {
    plan.earlier_part = work / "downloads" / earlier;
  }
  plan.staging = work / fmt::format("staging-{}", game_id);
  return plan;
}

// Example: {"a-b", "c"} gives "a%2Db-c.part" and {"a", "b-c"} gives "a-b%2Dc.part", where plain
// joining would give "a-b-c.part" for both.
std::string part_file_name(std::initializer_list<std::string_view> pieces) {
  std::string name;
  for (std::string_view piece : pieces) {
    if (!name.empty()) name += '-';
    for (char c : piece) {
      if (c == '%') {
        name += "%25";
      } else if (c == '-') {
        name += "%2D";
      } else {
        name += c;
      }
    }
  }
  return name + ".part";
}

// Example: {"a-b", "c"} gives "a-b-c.part", which differs from its current name "a%2Db-c.part" and
// is returned for removal.
std::string earlier_part_file_name(std::initializer_list<std::string_view> pieces) {
  std::string name;
  for (std::string_view piece : pieces) {
    if (!name.empty()) name += '-';
    name += piece;
  }
  name += ".part";
  // The same name now (no piece holds "-" or "%"), or one that a download
  // may have now: nothing to remove.
  if (name == part_file_name(pieces) || name.find("%25") != std::string::npos ||
      name.find("%2D") != std::string::npos) {
    return "";
  }
  return name;
}

Status report_download_progress(DownloadProgress& progress, uint64_t received) {
  // The baseline is set only at the first report, so bytes resumed from an earlier attempt do not
  // count towards the speed.
  if (!progress.baseline) progress.baseline = received;
  JobContext& context = progress.context;
  float fraction = static_cast<float>(received) / static_cast<float>(progress.size);
  return report_progress_detail(context, progress.label, fraction, [&] {
    std::string detail = fmt::format("{} of {}", size_text(received), size_text(progress.size));
    double elapsed = std::chrono::duration<double>(context.app->now() - progress.started).count();
    // The speed appears only once more than a second has passed since the download started.
    if (elapsed > 1.0) {
      double speed = (static_cast<double>(received) - static_cast<double>(*progress.baseline)) / elapsed;
      uint64_t per_second = 0;
      // The speed is held within uint64_t before converting. A speed of zero or below, as when a
      // 200 restart drops received under the baseline, shows as 0.
      if (speed >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
        per_second = std::numeric_limits<uint64_t>::max();
      } else if (speed > 0) {
        per_second = static_cast<uint64_t>(speed);
      }
      detail += fmt::format(" \u00b7 {}/s", size_text(per_second));
    }
    return detail;
  });
}

Status download_resumable(const DownloadPlan& plan, JobContext& context, std::string_view label,
                          const HttpClient& client) {
  const uint64_t size = plan.build.size;
  fs::path downloads = plan.part.parent_path();
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return fail(Error(ec.message()).wrap(fmt::format("cannot create {}", path_text(downloads))));
  // A second launcher resuming the same archive would write into this part
  // file too: the first one keeps it until its download and check end.
  fs::path lock_path = plan.part;
  lock_path += ".lock";
  // LockWait::Never fails at once instead of waiting; an empty result means another process holds
  // the lock.
  auto writer = try_lock_file(lock_path, LockWait::Never);
  if (!writer) return fail(writer.error());
  if (!*writer) {
    return fail("{} is being written by another launcher; try again when its download has ended",
                path_text(plan.part));
  }

  // A part file under the earlier, ambiguous naming may hold another download's bytes.
  if (!plan.earlier_part.empty()) fs::remove(plan.earlier_part, ec);

  DownloadProgress progress{std::nullopt, context, std::string(label), size, context.app->now()};
  // A missing part file counts as 0 bytes.
  uint64_t have = fs::file_size(plan.part, ec);
  if (ec) have = 0;
  // A part file past the size, such as the size+1 left by an overrun, is deleted so that the
  // download starts from zero.
  if (have > size) {
    if (!fs::remove(plan.part, ec) && ec) return fail(Error(ec.message()));
    have = 0;
  }
  if (have < size) {
    // What is still to come must fit beside the reserve before anything is asked for.
    FileSpaceBudget space(plan.part, space_probe(context.app));
    if (auto free = space.require(size - have); !free) return free;
    if (auto moved = transfer(plan, progress, have, client, space); !moved) return moved;
  }
  // This catches a body that ended short without an HTTP error.
  if (have != size) return fail("the download stopped at {} of {} bytes", have, size);

  // The check shows its own progress, and a cancel stops it as it is.
  FileHashing checking;
  checking.hashed = [&](uint64_t hashed) {
    return report_progress(context, "Checking the download", static_cast<float>(hashed) / static_cast<float>(size));
  };
  // The file is hashed even when no digest is expected, so a cancel during the check still ends
  // the call.
  auto digest = sha256_hex_of_file(plan.part, checking);
  if (!digest && digest.error().is_cancelled()) return fail(std::move(digest.error()));
  if (!digest) return fail(std::move(digest.error()).wrap(fmt::format("cannot read {}", path_text(plan.part))));
  if (plan.build.sha256.empty() || same_digest(*digest, plan.build.sha256)) return {};
  // A mismatching file is removed so that the next attempt starts over instead of resuming damaged
  // bytes.
  fs::remove(plan.part, ec);
  return fail("the download is damaged (its SHA-256 does not match); try again");
}

Status download_resumable(const DownloadPlan& plan, JobContext& context, std::string_view label) {
  // Without a client, the call goes through http_agent().
  return download_resumable(plan, context, label, http_agent());
}

// Errors are collected in ec and dropped. fs::remove fails on a non-empty folder, so downloads and
// work go only when empty, and only when is_real_folder holds for them.
void clean_staging(const DownloadPlan& plan, bool remove_part) {
  std::error_code ec;
  fs::remove_all(plan.staging, ec);
  if (remove_part) fs::remove(plan.part, ec);
  fs::path downloads = plan.part.parent_path();
  if (is_real_folder(downloads)) fs::remove(downloads, ec);  // only when empty
  fs::path work = downloads.parent_path();
  if (is_real_folder(work)) fs::remove(work, ec);
}

}  // namespace mv
