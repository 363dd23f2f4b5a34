// The page's dialog requests, read from their JSON arguments. The native
// dialogs themselves live in the GTK part of the shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

// plugin:dialog|open {title?, filters?, directory?, defaultPath?}, or the
// same object under the key "options".
struct OpenOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool directory = false;
  std::optional<std::string> default_path;
};
Result<OpenOptions> read_open_options(std::string_view args_json);

// Where a chooser opened without a `defaultPath` starts: the Downloads
// folder when there is one, else the home folder (never GTK's "Recent").
std::filesystem::path chooser_start_folder(const std::filesystem::path& downloads,
                                           const std::filesystem::path& home);

// The answer to the page for a chosen path: its JSON text, or "null" when
// nothing was chosen. A path that is not UTF-8 is refused ("{} is not a
// UTF-8 path", shown with its bad bytes replaced): the page could only hold
// a different path, and act on that one.
Result<std::string> chosen_path_answer(const char* path);

// GTK's file patterns are case-sensitive: "iso" gives "*.[iI][sS][oO]".
std::string extension_pattern(std::string_view extension);

// What a message-box button stands for: the first accepts, the others answer
// no or cancel.
enum class ButtonRole { Ok, Yes, No, Cancel };
struct MessageButton {
  std::string label;
  ButtonRole role;
};

// plugin:dialog|message {message, title?, kind?, buttons?}. `buttons` is a
// preset ("Ok", "OkCancel", "YesNo", "YesNoCancel"), {ok, cancel},
// {yes, no, cancel}, {yes, no} or {ok}; absent means "Ok".
struct MessageOptions {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::vector<MessageButton> buttons;
};
Result<MessageOptions> read_message_options(std::string_view args_json);

// The button that Enter presses: the safe answer, so that a question whose
// first button destroys something never does it by default. The first
// cancelling button, else the first "no", else the only answer there is.
size_t default_button(const std::vector<MessageButton>& buttons);

}  // namespace mv
