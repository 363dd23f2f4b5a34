/*
 * In test builds, hands out scripted dialog answers from the folder an environment variable names:
 * each request is logged, then the first element of the answers array is taken and the rest
 * written back.
 */
#include "shell/scripted_dialogs.h"

#ifdef LAUNCHER_TEST_BUILD

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/folders.h"

namespace mv {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::optional<fs::path> scripted_dialogs_dir() {
  auto dir = process_env("MARROWVANE_TEST_DIALOGS");
  if (!dir || dir->empty()) return std::nullopt;
  return fs::path(*dir);
}

Result<std::string> next_scripted_answer(const fs::path& dir, std::string_view dialog, std::string_view args_json) {
  Json args = Json::parse(args_json, nullptr, false);
  // Unparsable arguments are logged as null rather than dropped, so the log still has one line per
  // dialog.
  if (args.is_discarded()) args = nullptr;
  {
    std::ofstream asked(dir / "asked.jsonl", std::ios::app);
    asked << Json{{"dialog", dialog}, {"args", args}}.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  const fs::path file = dir / "answers.json";
  auto text = read_file(file);
  // A missing or unreadable answers file counts as an empty array, so the dialog is refused;
  // unparsable text is a discarded value, not an array.
  Json answers = text ? Json::parse(*text, nullptr, false) : Json::array();
  if (!answers.is_array()) return fail("{} is not a JSON array", file.string());
  if (answers.empty()) return fail("no scripted answer for the {} dialog", dialog);
  Json answer = answers.front();
  answers.erase(answers.begin());
  if (auto written = write_file_atomic(file, answers.dump()); !written) return fail(written.error());
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> scripted_key_press(std::string_view answer_json) {
  Json answer = Json::parse(answer_json, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  auto key = answer.find("press");
  if (key == answer.end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

}  // namespace mv

#endif
