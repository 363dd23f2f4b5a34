// The command bridge between the page and the back end.
//
// The page side is a user script injected at document start into the page's
// main world (user scripts are not subject to the page's security policy).
// It gives the page one frozen global, `window.__launcher`:
//
//   __launcher.invoke(name, args) -> Promise
//       Calls a command. `name` is a bare command name ("games",
//       "primary_action", ...) or a shell command "plugin:<part>|<command>";
//       `args` is one JSON-serialisable object (the command's arguments by
//       their camelCase keys; omitted means {}). The promise resolves to the
//       command's JSON answer (null for "nothing"), or rejects with the
//       command's error text as a plain string, never an Error object.
//
//   __launcher.listen(event, callback) -> Promise<() => Promise<void>>
//       Subscribes to an event ("game-changed", "mods-changed", "toast",
//       "pad", "window-resized"). `callback` receives the event's payload
//       alone (already parsed). The promise resolves, once the subscription
//       is in place, to a function that ends it.
//
// Calls travel as JSON text {"cmd": name, "args": {...}} through the script
// message handler "launcher" with a reply; the reply is the answer's JSON
// text. Events come back through webkit_web_view_call_async_javascript_function
// with the event name and the payload's JSON text as arguments, delivered to
// the page's listeners by the hidden `window.__launcherDeliver`. The shell
// sends an event only while the page listens to it. docs/bridge.md lists the
// shell commands with their arguments and answers.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json_reader.h"

namespace mv {

// Name of the script message handler the page posts its calls to.
inline constexpr const char* kBridgeHandler = "launcher";

// The page side of the bridge (JavaScript source).
std::string_view bridge_page_script();

// The function body the shell runs in the page for each event; its
// arguments are `e` (the event name) and `p` (the payload's JSON text).
inline constexpr std::string_view kDeliverEvent = "window.__launcherDeliver(e, p);";

// One call of the page, read from the posted message.
struct BridgeCall {
  std::string name;
  json::Value args;       // the arguments as read here, an empty object when absent or null
  std::string args_json;  // the same as JSON text, for the shell's own commands
};

// Reads {"cmd": "...", "args": {...}}.
Result<BridgeCall> parse_bridge_call(std::string_view message);

// The page's subscriptions, counted per event name, so the shell sends only
// the events the page listens to. Main thread only.
class ListenerTable {
 public:
  void listen(const std::string& event) { ++counts_[event]; }
  void unlisten(const std::string& event);
  bool wanted(std::string_view event) const;
  // A new document starts with no subscriptions.
  void clear() { counts_.clear(); }

 private:
  std::map<std::string, int, std::less<>> counts_;
};

}  // namespace mv
