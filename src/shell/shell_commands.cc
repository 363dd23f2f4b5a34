// The shell's own commands ("plugin:<part>|<command>") that the access lists
// admit: events, window operations, dialogs, the opener, the process restart.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "shell/command_line.h"
#include "shell/dialog_options.h"
#include "shell/gtk_shell.h"
#include "shell/opener.h"
#include "shell/scripted_dialogs.h"
#include "shell/window.h"
#include "support/files.h"
#include "support/folders.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace mv {
namespace {

using Json = nlohmann::json;

Json parse_args(const std::string& args_json) {
  auto args = Json::parse(args_json, nullptr, false);
  return args.is_object() ? args : Json::object();
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// A test build answers from the test's script when it has one (see
// shell/scripted_dialogs.h); true when the reply has been given. False with
// `press` set when the script asks for the real dialog and a key on it.
#ifdef LAUNCHER_TEST_BUILD
// A test's key press on a real dialog, put in GDK's event queue as the
// keyboard's own would come, once the dialog is on screen and has placed its
// focus: GTK's handling of the key decides the answer.
void press_key(GtkWidget* widget, guint keyval) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
}

void press_once_shown(GtkWidget* dialog, const std::string& key) {
  g_object_set_data(G_OBJECT(dialog), "mv-press", GUINT_TO_POINTER(gdk_keyval_from_name(key.c_str())));
  auto on_map = [](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          auto* widget = static_cast<GtkWidget*>(data);
          press_key(widget, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "mv-press")));
          g_object_unref(widget);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(widget));
    return FALSE;
  };
  g_signal_connect(dialog, "map-event", G_CALLBACK(+on_map), nullptr);
}
#endif

bool answered_by_script([[maybe_unused]] std::string_view dialog, [[maybe_unused]] const std::string& args_json,
                        [[maybe_unused]] PendingReply& reply, [[maybe_unused]] std::string* press = nullptr) {
#ifdef LAUNCHER_TEST_BUILD
  if (auto dir = scripted_dialogs_dir()) {
    auto answer = next_scripted_answer(*dir, dialog, args_json);
    if (answer && press) {
      if (auto key = scripted_key_press(*answer)) {
        *press = *key;
        return false;
      }
    }
    if (answer) {
      reply.value(*answer);
    } else {
      reply.error(answer.error().text());
    }
    return true;
  }
#endif
  return false;
}

}  // namespace

void GtkShell::shell_command(const std::string& name, const std::string& args_json,
                             std::unique_ptr<PendingReply> reply) {
  const std::string command = name.substr(std::strlen("plugin:"));
  const Json args = parse_args(args_json);

  if (command == "event|listen" || command == "event|unlisten") {
    auto event = text_arg(args, "event");
    if (!event) return reply->error(fmt::format("invalid args `event` for command `{}`", name));
    if (command == "event|listen") {
      listeners_.listen(*event);
    } else {
      listeners_.unlisten(*event);
    }
    return reply->value("null");
  }
  if (command == "event|emit" || command == "event|emit_to") {
    auto event = text_arg(args, "event");
    if (!event) return reply->error(fmt::format("invalid args `event` for command `{}`", name));
    auto payload = args.find("payload");
    emit(*event, payload == args.end() ? "null" : payload->dump(-1, ' ', false, Json::error_handler_t::replace));
    return reply->value("null");
  }
  if (command.starts_with("window|")) return window_command(command.substr(std::strlen("window|")), std::move(reply));
  if (command == "dialog|open") return open_dialog(args_json, std::move(reply));
  if (command == "dialog|message") return message_dialog(args_json, std::move(reply));
  if (command == "opener|open_url") return open_url(args_json, *reply);
  if (command == "opener|reveal_item_in_dir") {
    auto path = text_arg(args, "path");
    if (!path) return reply->error(fmt::format("invalid args `path` for command `{}`", name));
    auto shown = show_folder(std::filesystem::path(*path).parent_path());
    return shown ? reply->value("null") : reply->error(shown.error().text());
  }
  if (command == "process|restart") return restart_process(std::move(reply));
  if (command.starts_with("updater|"))
    return updater_command(command.substr(std::strlen("updater|")), args_json, std::move(reply));
  if (command == "app|version") return reply->value(json::quote(context_.version));
  if (command == "app|name") return reply->value(json::quote(context_.product_name));
  if (command == "app|identifier") return reply->value(json::quote(context_.identifier));
  if (command == "app|supports_multiple_windows") return reply->value("false");
  reply->answer(Answer::not_found(name));
}

void GtkShell::window_command(const std::string& command, std::unique_ptr<PendingReply> reply) {
  if (!window_) return reply->error("the launcher's window is gone");
  WindowOperation done = window_operation(GTK_WINDOW(window_), command, last_press_.get());
  reply->answer(done.answer);
  // Closing destroys the view, so the answer goes first.
  if (done.close && window_) gtk_window_close(GTK_WINDOW(window_));
}

void GtkShell::open_dialog(const std::string& args_json, std::unique_ptr<PendingReply> reply) {
  auto options = read_open_options(args_json);
  if (!options) return reply->error(options.error().text());
  if (answered_by_script("open", args_json, *reply)) return;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options->title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  for (const auto& filter : options->filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(files, gtk_filter);
  }
  if (options->default_path) {
    if (options->directory || is_folder(*options->default_path)) {
      gtk_file_chooser_set_current_folder(files, options->default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(files, options->default_path->c_str());
    }
  } else {
    // Without a starting place GTK opens on "Recent", which is empty for
    // most players; a downloaded disc image or mod is in Downloads.
    gtk_file_chooser_set_current_folder(files, chooser_start_folder(folders_.downloads, folders_.profile).c_str());
  }
  // The reply waits for the answer; the dialog is never run modally in a loop
  // of its own, so events and other calls go on while it is open.
  auto on_response = [](GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GObjectPtr<GtkNativeDialog> owned(dialog);
    GCharPtr path(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
    auto answer = chosen_path_answer(path.get());
    if (answer) {
      pending->value(*answer);
    } else {
      pending->error(answer.error().text());
    }
  };
  g_signal_connect(chooser, "response", G_CALLBACK(+on_response), reply.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::message_dialog(const std::string& args_json, std::unique_ptr<PendingReply> reply) {
  auto options = read_message_options(args_json);
  if (!options) return reply->error(options.error().text());
  std::string press;
  if (answered_by_script("message", args_json, *reply, &press)) return;
  GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(options->kind), GTK_BUTTONS_NONE, "%s",
                                             options->message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options->title.c_str());
  // Each button answers with its index; the labels travel with the reply.
  struct Pending {
    std::unique_ptr<PendingReply> reply;
    std::vector<std::string> labels;
  };
  auto* pending = new Pending{std::move(reply), {}};
  for (size_t i = 0; i < options->buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options->buttons[i].label.c_str(), static_cast<int>(i));
    pending->labels.push_back(options->buttons[i].label);
  }
  if (!options->buttons.empty()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(default_button(options->buttons)));
  }
  auto on_response = [](GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    if (response >= 0 && static_cast<size_t>(response) < pending->labels.size()) {
      pending->reply->value(json::quote(pending->labels[response]));
    } else {
      pending->reply->value("null");
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  };
  g_signal_connect(dialog, "response", G_CALLBACK(+on_response), pending);
#ifdef LAUNCHER_TEST_BUILD
  if (!press.empty()) press_once_shown(dialog, press);
#endif
  gtk_widget_show(dialog);
}

void GtkShell::open_url(const std::string& args_json, PendingReply& reply) {
  const Json args = parse_args(args_json);
  auto url = text_arg(args, "url");
  if (!url) return reply.error("invalid args `url` for command `plugin:opener|open_url`");
  if (auto refusal = refuse_url(context_.access, *url, text_arg(args, "with"))) return reply.error(*refusal);
  auto opened = context(open_uri(*url), "cannot open {}", *url);
  if (!opened) return reply.error(opened.error().text());
  reply.value("null");
}

void GtkShell::restart_process(std::unique_ptr<PendingReply> reply) {
  if (!program_file_) return reply->error(program_file_.error().text());
  const std::string program = program_file_->string();
  std::vector<std::string> argv = restart_arguments(options_.argv);
  if (argv.empty()) argv.push_back(program);
  // A new process rather than exec: exec would leave this process's web
  // processes without their parent. The old process then quits as usual.
  // The new one keeps the standard streams and nothing else: the web
  // processes' sockets, the settings files and the like stay with this one.
  ChildSpec spec;
  spec.program = program;
  spec.argv = std::move(argv);
  spec.inherit_streams = true;
  spec.new_session = false;
  auto child = start_child(spec);
  if (!child) return reply->error(fmt::format("cannot restart the launcher: {}", child.error().text()));
  reply->value("null");
  request_exit(0);
}

}  // namespace mv
