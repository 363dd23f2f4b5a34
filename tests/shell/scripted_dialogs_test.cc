// Test builds answer the page's native dialogs from a script, so the window's
// end-to-end tests can drive flows that open one.
#include "shell/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace mv {
namespace {

#ifdef LAUNCHER_TEST_BUILD

using nlohmann::json;
using testing::read_text;
using testing::write_text;

// Parses asked.jsonl as one JSON value per line; if the file does not exist, the stream reads
// nothing and the result is empty.
std::vector<json> asked_lines(const std::filesystem::path& dir) {
  std::vector<json> out;
  std::ifstream in(dir / "asked.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

TEST(ScriptedDialogs, AnswersInOrderRecordsEachRequestAndRefusesWhenNoneIsLeft) {
  testing::TempDir dir;
  write_text(dir / "answers.json", R"(["/a/mod.zip", ["/a", "/b"], null, "Remove"])");
  const std::string open_args = R"({"options":{"title":"Choose a mod"}})";
  const std::string message_args = R"({"message":"Remove it?","buttons":{"ok":"Remove","cancel":"No"}})";
  struct Step {
    const char* dialog;
    std::string args;
    std::string answer;
  };
  // Answers come back as compact JSON text in the file's order, so the list ["/a", "/b"] is
  // returned as ["/a","/b"] and a cancelled choice as null.
  const Step steps[] = {
      {"open", open_args, R"("/a/mod.zip")"},
      {"open", open_args, R"(["/a","/b"])"},
      {"open", open_args, "null"},
      {"message", message_args, R"("Remove")"},
  };
  for (const Step& step : steps) {
    auto answer = next_scripted_answer(dir.path(), step.dialog, step.args);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, step.answer);
  }
  // Each call takes the first answer and rewrites the file, so four calls leave an empty array.
  EXPECT_EQ(read_text(dir / "answers.json"), "[]");
  auto none = next_scripted_answer(dir.path(), "message", message_args);
  ASSERT_FALSE(none);
  // The refusal text names the dialog that was asked for.
  EXPECT_EQ(none.error().text(), "no scripted answer for the message dialog");

  auto asked = asked_lines(dir.path());
  // Five requests were made, the refused one included, and each adds one line holding the dialog
  // name and its parsed arguments.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0], json({{"dialog", "open"}, {"args", json::parse(open_args)}}));
  EXPECT_EQ(asked[4], json({{"dialog", "message"}, {"args", json::parse(message_args)}}));
}

TEST(ScriptedDialogs, NoAnswersFileOrABrokenOneIsRefused) {
  testing::TempDir dir;
  auto missing = next_scripted_answer(dir.path(), "open", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no scripted answer for the open dialog");
  write_text(dir / "answers.json", R"({"not": "a list"})");
  auto broken = next_scripted_answer(dir.path(), "open", "{}");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("is not a JSON array"), std::string::npos) << broken.error().text();
  // A file that is not an array is refused without being rewritten, so it stays exactly as
  // written.
  EXPECT_EQ(read_text(dir / "answers.json"), R"({"not": "a list"})");
}

TEST(ScriptedDialogs, AKeyPressAnswerNamesItsKey) {
  struct Case {
    const char* answer;
    std::optional<std::string> key;
  } cases[] = {
      {R"({"press":"Return"})", "Return"},
      {R"({"press":"Escape","other":1})", "Escape"},
      {R"("Remove")", std::nullopt},
      {R"({"press":3})", std::nullopt},
      {"null", std::nullopt},
      {R"(["Return"])", std::nullopt},
  };
  // Only an object whose press member is a string names a key; other members are ignored, and a
  // number, a plain string, null or an array name none.
  for (const auto& c : cases) EXPECT_EQ(scripted_key_press(c.answer), c.key) << c.answer;
}

#endif

}  // namespace
}  // namespace mv
