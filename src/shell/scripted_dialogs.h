// Scripted answers for the native dialogs, in test builds only: an end-to-end
// test drives the page through WebDriver, which cannot reach a GTK file
// chooser or message box. A shipped build has none of this.
//
// MARROWVANE_TEST_DIALOGS names a folder. Its `answers.json` is a JSON array
// whose first element answers the next dialog, exactly as the page receives
// it (a path, a list of paths, a button's label, or null); that element is
// then removed from the file. Each dialog's request is appended to
// `asked.jsonl` as one line, {"dialog": "open"|"message", "args": {...}}, so
// the test can check what the page asked. While the variable is set no native
// dialog opens, a dialog with no answer waiting is refused, except for the
// answer {"press": "<key>"}: the real message box opens and that key is
// pressed on it, so a test learns what the player's key would answer.
#pragma once

#ifdef LAUNCHER_TEST_BUILD

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mv {

// The folder MARROWVANE_TEST_DIALOGS names, or none.
std::optional<std::filesystem::path> scripted_dialogs_dir();

// Records the request (`dialog` is "open" or "message") and takes the next
// answer's JSON text. Refused: "no scripted answer for the {dialog} dialog",
// or an answers file that is not a JSON array.
Result<std::string> next_scripted_answer(const std::filesystem::path& dir, std::string_view dialog,
                                         std::string_view args_json);

// The key an answer asks to press on the real dialog ("Return"), or none.
std::optional<std::string> scripted_key_press(std::string_view answer_json);

}  // namespace mv

#endif
