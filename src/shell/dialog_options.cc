/*
 * Reads the page's dialog requests from their JSON argument text into open and message options. It
 * also holds the small rules around the native dialogs: case-blind extension patterns, the
 * chooser's starting folder, the button that Enter presses, and how a chosen path goes back to the
 * page. Each reader parses the text once and refuses anything that is not an object. Fields of the
 * wrong type count as absent, except file filters and buttons, which are refused.
 */
#include "shell/dialog_options.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace mv {
namespace {

using Json = nlohmann::json;

Result<Json> read_object(std::string_view args_json) {
  auto value = Json::parse(args_json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("the dialog's options are not an object");
  return value;
}

// A missing key and a non-string value both give nullopt, so callers fall back to their defaults.
std::optional<std::string> text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::vector<MessageButton>> read_buttons(const Json& options) {
  auto it = options.find("buttons");
  if (it == options.end() || it->is_null()) return std::vector<MessageButton>{{"Ok", ButtonRole::Ok}};
  if (it->is_string()) {
    const auto preset = it->get<std::string>();
    if (preset == "Ok") return std::vector<MessageButton>{{"Ok", ButtonRole::Ok}};
    if (preset == "OkCancel") return std::vector<MessageButton>{{"Ok", ButtonRole::Ok}, {"Cancel", ButtonRole::Cancel}};
    if (preset == "YesNo") return std::vector<MessageButton>{{"Yes", ButtonRole::Yes}, {"No", ButtonRole::No}};
    if (preset == "YesNoCancel") {
      return std::vector<MessageButton>{{"Yes", ButtonRole::Yes}, {"No", ButtonRole::No}, {"Cancel", ButtonRole::Cancel}};
    }
    return fail("unknown buttons preset {}", preset);
  }
  if (!it->is_object()) return fail("the dialog's buttons are neither a preset nor labels");
  auto ok = text_of(*it, "ok");
  auto yes = text_of(*it, "yes");
  auto no = text_of(*it, "no");
  auto cancel = text_of(*it, "cancel");
  std::vector<MessageButton> buttons;
  // Yes with no wins over ok, so {ok, yes, no} gives Yes and No. A yes without a no falls to ok,
  // and with neither the request is refused. A cancel label is appended last when present.
  if (yes && no) {
    buttons = {{*yes, ButtonRole::Yes}, {*no, ButtonRole::No}};
    if (cancel) buttons.push_back({*cancel, ButtonRole::Cancel});
  } else if (ok) {
    buttons = {{*ok, ButtonRole::Ok}};
    if (cancel) buttons.push_back({*cancel, ButtonRole::Cancel});
  } else {
    return fail("the dialog's buttons name no label to accept");
  }
  return buttons;
}

}  // namespace

Result<OpenOptions> read_open_options(std::string_view args_json) {
  auto options = read_object(args_json);
  if (!options) return fail(options.error());
  // The options may come wrapped as {"options": {...}}.
  if (auto inner = options->find("options"); inner != options->end() && inner->is_object()) *options = Json(*inner);
  // By here an object under "options" has replaced the outer object entirely, so keys beside it
  // are ignored.
  OpenOptions out;
  out.title = text_of(*options, "title").value_or("");
  out.default_path = text_of(*options, "defaultPath");
  if (auto it = options->find("directory"); it != options->end() && it->is_boolean()) out.directory = it->get<bool>();
  if (auto it = options->find("filters"); it != options->end() && it->is_array()) {
    for (const auto& entry : *it) {
      // One filter entry that is not an object refuses the whole request.
      if (!entry.is_object()) return fail("a file filter is not an object");
      FileFilter filter;
      filter.name = text_of(entry, "name").value_or("");
      if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
        for (const auto& e : *ext) {
          // Non-string and empty extensions are skipped, so a filter may end up with none.
          if (e.is_string() && !e.get<std::string>().empty()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      // Each letter becomes a bracket holding both cases, so "Iso" gives "*.[iI][sS][oO]".
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob characters of the pattern language are matched as themselves.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      // Digits and dots are copied as they are, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

std::filesystem::path chooser_start_folder(const std::filesystem::path& downloads,
                                           const std::filesystem::path& home) {
  // An empty Downloads path, or one is_folder rejects, falls back to home, which is returned
  // without any check.
  if (!downloads.empty() && is_folder(downloads)) return downloads;
  return home;
}

size_t default_button(const std::vector<MessageButton>& buttons) {
  // Roles are searched as Cancel, then No. Yes, No, Cancel gives 2; Yes, No gives 1; a lone Ok
  // gives 0.
  for (ButtonRole safe : {ButtonRole::Cancel, ButtonRole::No}) {
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i].role == safe) return i;
    }
  }
  return 0;
}

Result<MessageOptions> read_message_options(std::string_view args_json) {
  auto options = read_object(args_json);
  if (!options) return fail(options.error());
  MessageOptions out;
  out.message = text_of(*options, "message").value_or("");
  out.title = text_of(*options, "title").value_or("");
  // The kind is passed through as given, without being matched against a list.
  out.kind = text_of(*options, "kind").value_or("info");
  auto buttons = read_buttons(*options);
  if (!buttons) return fail(buttons.error());
  out.buttons = std::move(*buttons);
  return out;
}

Result<std::string> chosen_path_answer(const char* path) {
  // A null path answers the literal null. Any other path is checked for UTF-8 before it is quoted
  // as a JSON string.
  if (!path) return std::string("null");
  std::string_view text(path);
  if (!is_valid_utf8(text)) return fail("{} is not a UTF-8 path", lossy_utf8(text));
  return mv::json::quote(text);
}

}  // namespace mv
