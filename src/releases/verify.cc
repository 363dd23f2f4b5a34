#include "releases/verify.h"

#include <algorithm>
#include <exception>

#include "releases/file_rules.h"

namespace mv {
namespace fs = std::filesystem;

Result<std::vector<std::string>> find_damage(JobContext& context, const fs::path& install_folder,
                                             const Record& record) {
  std::vector<std::string> damaged;
  float total = static_cast<float>(std::max<size_t>(record.files.size(), 1));
  size_t count = 0;
  for (const auto& [rel, recorded] : record.files) {
    count++;
    auto hash = hash_entry_in(install_folder, rel);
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
  if (damaged->empty()) return fmt::format("All {} files are intact", request.record.files.size());
  auto outcome = [&]() -> Status {
    auto fresh = download_and_unpack(request.plan, context);
    if (!fresh) return fail(fresh.error());
    return repair_files(context, *fresh, request.install_folder, request.record, *damaged);
  }();
  clean_staging(request.plan, outcome.has_value());
  if (!outcome) return fail(outcome.error());
  if (damaged->size() == 1) return std::string("Repaired 1 file");
  return fmt::format("Repaired {} files", damaged->size());
}

void run_verify_job(JobContext context, VerifyRequest request) {
  Result<std::string> result = fail("the verify stopped unexpectedly");
  try {
    result = verify_install(context, request);
  } catch (const std::exception& e) {
    result = fail("the verify stopped unexpectedly: {}", e.what());
  }
  finish_job(*context.app, context.index, JobKind::Verifying, result);
}

}  // namespace mv
