/*
 * Keeps the page-side bridge script as text, reads each posted call into a command name with its
 * arguments, and counts the page's event subscriptions. The script defines window.__launcher and
 * the hidden deliverer in each document. parse_bridge_call turns the script's JSON message into a
 * BridgeCall. ListenerTable is kept up to date by listen and unlisten calls, and tells the shell
 * which events to send.
 */
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace mv {
namespace {

// The script stops early when __launcher already exists or the launcher handler is absent, so a
// second injection defines nothing. A reply of null or undefined becomes null. deliver loops over
// a copy of the handlers, so a callback that unsubscribes does not disturb the loop. The fixed,
// non-configurable properties keep the page from replacing either global.
constexpr std::string_view kPageScript = R"JS((() => {
  "use strict";
  if (window.__launcher) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.launcher;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  // Failures reach the page as the plain text the back end gave.
  const text = (e) => (typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e));

  function invoke(name, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(
      (reply) => (reply === undefined || reply === null ? null : JSON.parse(reply)),
      (e) => {
        throw text(e);
      },
    );
  }

  const handlers = new Map();
  let nextHandler = 1;

  async function listen(event, callback) {
    if (typeof callback !== "function") throw "listen needs a callback";
    event = String(event);
    const id = nextHandler++;
    handlers.set(id, { event, callback });
    // The shell takes calls in the order they are posted, so a call posted
    // after this one finds the subscription in place: there is no need to
    // wait for its answer (a round trip at start-up). A refusal drops it.
    invoke("plugin:event|listen", { event, handler: id }).catch(() => handlers.delete(id));
    return () => {
      if (!handlers.delete(id)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId: id }).then(
        () => {},
        () => {},
      );
    };
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error("launcher: unreadable payload of", event, e);
      return;
    }
    for (const handler of Array.from(handlers.values())) {
      if (handler.event !== event) continue;
      try {
        handler.callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__launcher", fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, "__launcherDeliver", fixed(deliver));
})();
)JS";

}  // namespace

std::string_view bridge_page_script() { return kPageScript; }

Result<BridgeCall> parse_bridge_call(std::string_view message) {
  // This parse throws no exception: malformed text yields a discarded value, which is refused with
  // the same message as a non-object.
  auto value = nlohmann::json::parse(message, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("the call is not a JSON object");
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return fail("the call names no command");
  BridgeCall call;
  call.name = cmd->get<std::string>();
  auto args = value.find("args");
  // An absent or null args becomes an empty object in both forms. Any other non-object, such as an
  // array, is refused with the command's name.
  if (args == value.end() || args->is_null()) {
    call.args.kind = json::Value::Kind::Object;
    call.args_json = "{}";
  } else if (!args->is_object()) {
    return fail("the arguments of {} are not an object", call.name);
  } else {
    // The message is parsed once: the program's commands take the tree.
    call.args = json::from_tree(*args);
    // The replace handler substitutes invalid UTF-8 inside strings instead of throwing while
    // dumping.
    call.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return call;
}

void ListenerTable::unlisten(const std::string& event) {
  auto it = counts_.find(event);
  if (it == counts_.end()) return;
  // A count that falls to zero or below is erased, so wanted turns false. Unlistening an event
  // that has no entry changes nothing.
  if (--it->second <= 0) counts_.erase(it);
}

// The transparent comparator lets a string_view be looked up without building a std::string.
bool ListenerTable::wanted(std::string_view event) const { return counts_.find(event) != counts_.end(); }

}  // namespace mv
