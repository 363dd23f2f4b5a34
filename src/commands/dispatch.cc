/*
 * Routes a command call from the page to its handler and returns one Answer. Each `invoke` lets
 * `run` look the name up in a static table; an unknown name gets a not-found answer before any
 * argument is read. Otherwise it builds an `Args` over the call's JSON, which is either already
 * parsed or raw text, and the handler reads its keys one by one. The first key that is missing or
 * of the wrong kind ends the call with a refusal naming the key and the command, and any exception
 * also becomes an error answer.
 */
#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/game_commands.h"
#include "commands/hd_pack_command.h"
#include "commands/mod_commands.h"
#include "commands/settings_commands.h"
#include "formats/settings_file.h"
#include "support/json_reader.h"

namespace mv {
namespace {

// The arguments of one call, read by key the way the page's bridge reads
// them: the last member with a key wins, and faults carry no place.
class Args {
 public:
  // Arguments the bridge has read already: anything but an object has no keys.
  Args(std::string_view command, const json::Value& root) : command_(command) {
    // Any root that is not an object leaves root_ null, so every lookup finds nothing: required
    // keys are refused as missing and optional ones read as none.
    if (root.kind == json::Value::Kind::Object) root_ = &root;
  }

  // Arguments as text: no body means no keys; a text that does not parse is
  // refused at the first key a command reads.
  Args(std::string_view command, std::string_view json) : command_(command) {
    // An empty or whitespace-only body is treated like a non-object root, not as a parse fault.
    if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // no body: no keys
    auto parsed = json::parse(json);
    if (!parsed) {
      // The fault is kept rather than reported here, so a command that reads no keys, such as
      // `games`, still runs even when its body is malformed.
      parse_error_ = json::located(parsed.error());
      return;
    }
    if (parsed->kind != json::Value::Kind::Object) return;
    owned_ = std::move(*parsed);
    // root_ now points into owned_, which is why copying is deleted: a copy's root_ would still
    // point at the source's value.
    root_ = &*owned_;
  }

  // root_ may point into owned_.
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  Result<std::string> text(std::string_view key) const {
    // A present value that is not a string is refused with the JSON reader's own message.
    auto v = required(key);
    if (!v) return fail(v.error());
    return convert<std::string>(key, json::read_string(**v));
  }

  // A text, where a missing key and null both mean none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    // The parse fault wins even for an optional key, so an unreadable body is never taken to mean
    // "none".
    if (parse_error_) return refuse(key, *parse_error_);
    const json::Value* v = find(key);
    if (!v) return std::optional<std::string>();
    return convert<std::optional<std::string>>(key, json::read_optional_string(*v));
  }

  // A text naming a file: the operating system would cut it at a NUL and act
  // on a different path, so one is refused here.
  Result<std::string> path(std::string_view key) const {
    auto s = text(key);
    // Only a text that was read is checked; a refusal passes through unchanged.
    if (s) return without_nul(key, std::move(*s));
    return s;
  }

  Result<std::optional<std::string>> optional_path(std::string_view key) const {
    auto s = optional_text(key);
    // A refusal or a none passes through, and only a present text is checked for a NUL.
    if (!s || !*s) return s;
    auto checked = without_nul(key, std::move(**s));
    if (!checked) return fail(checked.error());
    return std::optional<std::string>(std::move(*checked));
  }

  Result<bool> boolean(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    return convert<bool>(key, json::read_bool(**v));
  }

  Result<std::vector<std::string>> texts(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    const json::Value& list = **v;
    // The list must be an array, and the first item that is not a string refuses the whole key, so
    // a partial list is never returned.
    if (list.kind != json::Value::Kind::Array) return refuse(key, json::invalid_type(list, "a sequence").message);
    std::vector<std::string> out;
    for (const json::Value& item : list.items) {
      auto s = convert<std::string>(key, json::read_string(item));
      if (!s) return fail(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  }

  // "minimize", "keep-open" or "close", or an object whose one key is that
  // text and whose value is null.
  Result<OnLaunch> on_launch(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    const json::Value& value = **v;
    std::string_view variant;
    const json::Value* payload = nullptr;
    if (value.kind == json::Value::Kind::String) {
      variant = value.string;
    } else if (value.kind == json::Value::Kind::Object) {
      // An object with zero keys or several keys is refused before its variant is looked at.
      if (value.members.size() != 1) return refuse(key, "invalid value: map, expected map with a single key");
      variant = value.members[0].key;
      payload = &value.members[0].value;
    } else {
      return refuse(key, json::invalid_type(value, "string or map").message);
    }
    // For example, "close" and {"close": null} are both accepted, an unknown text is refused with
    // the variant reader's reason, and {"close": 1} is refused because its payload is not null.
    auto parsed = on_launch_variant(variant);
    if (!parsed) return refuse(key, parsed.error().text());
    if (payload && !payload->is_null()) return refuse(key, json::invalid_type(*payload, "unit variant").message);
    return *parsed;
  }

 private:
  std::string_view command_;
  std::optional<json::Value> owned_;
  const json::Value* root_ = nullptr;
  std::optional<std::string> parse_error_;

  std::unexpected<Error> refuse(std::string_view key, std::string_view reason) const {
    // Every refusal has the form "invalid args `key` for command `name`: reason", for example with
    // key `id` and command `launch`.
    return fail("invalid args `{}` for command `{}`: {}", key, command_, reason);
  }

  const json::Value* find(std::string_view key) const {
    if (!root_) return nullptr;
    const json::Value* found = nullptr;
    // There is no break, so a repeated key resolves to its last member: {"id":"a","id":"b"} reads
    // as "b".
    for (const json::Member& m : root_->members) {
      if (m.key == key) found = &m.value;
    }
    return found;
  }

  Result<const json::Value*> required(std::string_view key) const {
    if (parse_error_) return refuse(key, *parse_error_);
    const json::Value* v = find(key);
    if (!v) return refuse(key, fmt::format("command {} missing required key {}", command_, key));
    return v;
  }

  Result<std::string> without_nul(std::string_view key, std::string s) const {
    // For example, a path such as "/g/a" followed by a NUL and "b" is refused whole instead of
    // being cut at the NUL.
    if (s.find('\0') != std::string::npos) return refuse(key, "a path cannot contain a NUL character");
    return s;
  }

  template <class T>
  Result<T> convert(std::string_view key, json::Read<T> read) const {
    // A failed read is turned into a refusal that carries the reader's message, and the key and
    // command are added by refuse.
    if (!read) return refuse(key, read.error().message);
    return std::move(*read);
  }
};

// Each handler reads its arguments, then runs its body.
using Handler = std::function<Answer(const App&, const Args&)>;

// A command acting on one game, by id alone.
Handler by_id(Answer (*body)(const App&, const std::string&)) {
  // The command's body runs only once `id` reads as a string.
  return [body](const App& app, const Args& args) {
    auto id = args.text("id");
    if (!id) return Answer::error(id.error().text());
    return body(app, *id);
  };
}

// install_mods and take_recommended: the same arguments, the take flag apart.
Handler install_mods_handler(bool take) {
  return [take](const App& app, const Args& args) {
    auto id = args.text("id");
    if (!id) return Answer::error(id.error().text());
    auto ids = args.texts("modIds");
    if (!ids) return Answer::error(ids.error().text());
    // The two table entries share this code and differ only in the flag passed on.
    return install_mods_command(app, *id, *ids, take);
  };
}

struct Command {
  std::string_view name;
  Handler handler;
};

const std::vector<Command>& commands() {
  // The table is built once, on the first call. Each handler reads its keys in a fixed order, so
  // when several keys are bad the first one read is the one reported: `uninstall` with neither key
  // reports `id`.
  static const std::vector<Command> table = {
      {"games", [](const App& app, const Args&) { return games_command(app); }},
      {"primary_action", by_id(primary_action_command)},
      {"launch", by_id(launch_command)},
      {"cancel", by_id(cancel_command)},
      {"verify", by_id(verify_command)},
      {"uninstall",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto everything = args.boolean("everything");
         if (!everything) return Answer::error(everything.error().text());
         return uninstall_command(app, *id, *everything);
       }},
      {"set_disc_image",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto path = args.path("path");
         if (!path) return Answer::error(path.error().text());
         return set_disc_image_command(app, *id, *path);
       }},
      {"open_folder", by_id(open_folder_command)},
      {"open_mod_manager", by_id(open_mod_manager_command)},
      {"check_updates", [](const App& app, const Args&) { return check_updates_command(app); }},
      {"settings", [](const App& app, const Args&) { return settings_command(app); }},
      {"set_library_dir",
       [](const App& app, const Args& args) {
         auto path = args.optional_path("path");
         if (!path) return Answer::error(path.error().text());
         return set_library_dir_command(app, *path);
       }},
      {"set_on_launch",
       [](const App& app, const Args& args) {
         auto on_launch = args.on_launch("onLaunch");
         if (!on_launch) return Answer::error(on_launch.error().text());
         return set_on_launch_command(app, *on_launch);
       }},
      {"open_library", [](const App& app, const Args&) { return open_library_command(app); }},
      {"startup", [](const App& app, const Args&) { return startup_command(app); }},
      {"steam_status", [](const App&, const Args&) { return steam_status_command(); }},
      {"add_to_steam", [](const App&, const Args&) { return add_to_steam_command(); }},
      {"game_mods", by_id(game_mods_command)},
      {"repository_mods", [](const App& app, const Args&) { return repository_mods_command(app); }},
      {"install_mods", install_mods_handler(false)},
      {"take_recommended", install_mods_handler(true)},
      {"open_mods_folder", by_id(open_mods_folder_command)},
      {"install_mod_file",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto path = args.path("path");
         if (!path) return Answer::error(path.error().text());
         return install_mod_file_command(app, *id, *path);
       }},
      {"uninstall_mod",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto mod = args.text("modId");
         if (!mod) return Answer::error(mod.error().text());
         return uninstall_mod_command(app, *id, *mod);
       }},
      {"set_mod_enabled",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto mod = args.text("modId");
         if (!mod) return Answer::error(mod.error().text());
         auto enabled = args.boolean("enabled");
         if (!enabled) return Answer::error(enabled.error().text());
         return set_mod_enabled_command(app, *id, *mod, *enabled);
       }},
      {"import_hd_pack",
       [](const App& app, const Args& args) {
         auto id = args.text("id");
         if (!id) return Answer::error(id.error().text());
         auto path = args.path("path");
         if (!path) return Answer::error(path.error().text());
         return import_hd_pack_command(app, *id, *path);
       }},
  };
  return table;
}

}  // namespace

std::span<const std::string_view> command_names() {
  // The names are listed once, in table order; they view the table's string literals, so the span
  // stays valid for the life of the program.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Command& c : commands()) out.push_back(c.name);
    return out;
  }();
  return names;
}

namespace {

// Finds the command, reads its arguments with `read_args(name)` and runs it.
template <class ReadArgs>
Answer run(const App& app, std::string_view name, const ReadArgs& read_args) {
  const Command* command = nullptr;
  // This is a linear scan with no break, so if a name appeared twice the later entry would be the
  // one run.
  for (const Command& c : commands()) {
    if (c.name == name) command = &c;
  }
  // The lookup comes before any argument is read, so an unknown name with a malformed body gets
  // not-found and not a parse refusal.
  if (!command) return Answer::not_found(std::string(name));
  // A body that throws has broken an invariant of its own; the page still
  // gets its one answer, and every lock was released on the way out.
  try {
    // Args cannot be copied; this works because the lambda returns a prvalue that is built here in
    // place, which keeps root_ valid. Building it inside the try means a throw while parsing is
    // also answered.
    const Args args = read_args(command->name);
    return command->handler(app, args);
  } catch (const std::exception& e) {
    // The command's name and the exception's text go into the one error answer the page gets.
    return Answer::error(fmt::format("The launcher could not finish {}: {}", command->name, e.what()));
  } catch (...) {
    return Answer::error(fmt::format("The launcher could not finish {}", command->name));
  }
}

}  // namespace

Answer invoke(const App& app, std::string_view name, const json::Value& args) {
  // This entry is for arguments the bridge has already parsed; the Args only points at them, so
  // they must outlive the call.
  return run(app, name, [&](std::string_view command) { return Args(command, args); });
}

// This entry is for arguments given as raw JSON text, which the Args parses and keeps itself.
Answer invoke(const App& app, std::string_view name, std::string_view args_json) {
  return run(app, name, [&](std::string_view command) { return Args(command, args_json); });
}

}  // namespace mv
