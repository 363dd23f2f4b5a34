// The command layer: the one entry the page's calls come through. It picks
// the command by name, reads its arguments by their camelCase keys, runs the
// body and answers once.
#pragma once

#include <span>
#include <string_view>

#include "commands/answer.h"
#include "core/app.h"
#include "support/json_reader.h"

namespace mv {

// Runs the command `name` with the JSON object `args`, as the page's bridge
// has read it (json::from_tree).
// - a name that is no command (exact, case-sensitive): Answer::not_found;
// - a missing or ill-typed argument: "invalid args `key` for command `name`: reason",
//   before anything is locked or run;
// - otherwise the body's answer: a JSON value (null for bodies that only act)
//   or its refusal text. An exception escaping a body becomes an error answer.
Answer invoke(const App& app, std::string_view name, const json::Value& args);
// The same with the arguments as JSON text, read by the strict reader; a text
// that does not parse is "invalid args `key` for command `name`: {the
// reader's message}" for the first key the command reads.
Answer invoke(const App& app, std::string_view name, std::string_view args_json);

// The names of every command, in the order the page's table lists them.
std::span<const std::string_view> command_names();

}  // namespace mv
