#include "releases/verify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "releases/file_rules.h"
#include "releases/install.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

// Hashes the recorded files on a few threads while the job's thread takes
// the results in path order, so progress and cancellation stay as they were
// with one thread and the check runs at the speed of several cores.
class ParallelHashes {
 public:
  ParallelHashes(const fs::path& root, std::vector<std::string> paths, const ThreadStarter& start)
      : root_(root), paths_(std::move(paths)) {
    results_.resize(paths_.size());
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    threads = std::min(threads, paths_.size());
    // A thread the system will not start means fewer threads; with none at
    // all, take() hashes on the job's own thread.
    for (size_t i = 0; i < threads; i++) {
      try {
        std::thread worker = start([this] { work(); });
        if (!worker.joinable()) break;
        workers_.push_back(std::move(worker));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  ~ParallelHashes() {
    stop_.store(true);
    for (auto& worker : workers_) worker.join();
  }
  ParallelHashes(const ParallelHashes&) = delete;
  ParallelHashes& operator=(const ParallelHashes&) = delete;

  // Waits for the hash entry of path number `i`.
  Result<std::string> take(size_t i) {
    if (workers_.empty()) return record_hash_in(root_, paths_[i]);
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return results_[i].has_value(); });
    return std::move(*results_[i]);
  }

 private:
  void work() {
    while (!stop_.load()) {
      size_t i = next_.fetch_add(1);
      if (i >= paths_.size()) return;
      auto hash = record_hash_in(root_, paths_[i]);
      {
        std::lock_guard lock(mutex_);
        results_[i] = std::move(hash);
      }
      ready_.notify_all();
    }
  }

  fs::path root_;
  std::vector<std::string> paths_;
  std::vector<std::optional<Result<std::string>>> results_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace

Result<std::vector<std::string>> find_damage(JobContext& context, const fs::path& install_folder,
                                             const Record& record, const ThreadStarter& start) {
  std::vector<std::string> paths;
  paths.reserve(record.files.size());
  for (const auto& entry : record.files) paths.push_back(entry.first);
  ParallelHashes hashes(install_folder, paths, start);
  std::vector<std::string> damaged;
  float total = static_cast<float>(std::max<size_t>(record.files.size(), 1));
  size_t count = 0;
  for (const auto& [rel, recorded] : record.files) {
    auto hash = hashes.take(count);
    count++;
    if (!hash) {
      // The player's own folder where a config/ or mods/ file was is a
      // change of theirs, like a changed file.
      if (!player_owns_place(install_folder, rel)) damaged.push_back(rel);
    } else if (*hash != recorded && !is_user_path(rel)) {
      damaged.push_back(rel);
    }
    if (auto reported = report_progress(context, "Checking files", static_cast<float>(count) / total); !reported) {
      return fail(reported.error());
    }
  }
  return damaged;
}

Status repair_files(JobContext& context, const Unpacked& fresh, const fs::path& install_folder, const Record& record,
                    const std::vector<std::string>& damaged) {
  context.not_cancellable = true;
  if (auto reported = report_progress(context, "Repairing", std::nullopt); !reported) return reported;
  for (const auto& rel : damaged) {
    auto in_fresh = fresh.files.find(rel);
    auto in_record = record.files.find(rel);
    bool fresh_has = in_fresh != fresh.files.end();
    bool record_has = in_record != record.files.end();
    if (fresh_has != record_has || (fresh_has && in_fresh->second != in_record->second)) {
      return fail("{} in the download is not the installed version's", rel);
    }
    if (!fresh_has) continue;
    if (auto placed = place_file(fresh.root / rel, install_folder, rel); !placed) return placed;
  }
  return {};
}

Result<std::string> verify_install(JobContext& context, const VerifyRequest& request) {
  auto damaged = find_damage(context, request.install_folder, request.record);
  if (!damaged) return fail(damaged.error());
  if (damaged->empty()) {
    // An install from a zip made on another system may lack the execute
    // bits the game needs; its files are intact all the same.
    if (auto made = make_engine_programs_executable(context, request.install_folder); !made) return fail(made.error());
    return fmt::format("All {} files are intact", request.record.files.size());
  }
  auto outcome = [&]() -> Status {
    auto fresh = download_and_unpack(request.plan, context);
    if (!fresh) return fail(fresh.error());
    if (auto repaired = repair_files(context, *fresh, request.install_folder, request.record, *damaged); !repaired) {
      return repaired;
    }
    return make_engine_programs_executable(context, request.install_folder);
  }();
  clean_staging(request.plan, outcome.has_value());
  if (!outcome) return fail(outcome.error());
  if (damaged->size() == 1) return std::string("Repaired 1 file");
  return fmt::format("Repaired {} files", damaged->size());
}

JobBody verify_job(VerifyRequest request) {
  return [request = std::move(request)](JobContext& context) { return verify_install(context, request); };
}

}  // namespace mv
