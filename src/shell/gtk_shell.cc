/*
 * Runs the launcher's window on GTK and WebKitGTK. build makes an ephemeral web context with the
 * page scheme, injects the bridge script and opens the window; run then drives gtk_main. The
 * page's calls arrive in on_call, which checks access, sends plugin: commands to the shell and the
 * rest to the program's handler, and answers through a PendingReply. Events from any thread pass
 * through the EventQueue and are delivered on the main loop, only while the page listens to them.
 * A weak self-reference set by build keeps the shell alive for posted work.
 */
#include "shell/gtk_shell.h"

#include <time.h>

#include <cstdio>

#include "shell/opener.h"
#include "shell/page_policy.h"
#include "shell/scheme.h"
#include "shell/window.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/version.h"

namespace mv {
namespace {

// Text handed to JSC, GVariant and WebKit is made valid UTF-8 first; bad bytes are replaced rather
// than refused.
std::string utf8_or_lossy(std::string text) { return is_valid_utf8(text) ? text : lossy_utf8(text); }

}  // namespace

// The view's signals that reach into the shell; each gets it as user data.
struct ViewSignals {
  // On commit the listener table is cleared, because the new document's script starts with no
  // handlers.
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // A new document subscribes anew.
    if (event == WEBKIT_LOAD_COMMITTED) {
      shell->listeners_.clear();
      shell->probe_mark("page committed");
    }
    if (event == WEBKIT_LOAD_FINISHED) shell->probe_mark("page loaded");
  }

  static gboolean web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Only an ending not caused through the API reloads the page.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::fputs("the page's web process ended; loading the page again\n", stderr);
      webkit_web_view_reload(view);
    }
    return FALSE;
  }

  // Returning TRUE tells WebKit that the reply is taken here. on_call answers it at once, or keeps
  // it in a PendingReply for later.
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<GtkShell*>(data)->on_call(value, reply);
    return TRUE;
  }

  // The page's presses, kept for a window drag that the page starts.
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // gdk_event_copy gives a copy the shell owns beyond this handler, and each press replaces the
    // last. Returning FALSE lets the page still receive the press.
    static_cast<GtkShell*>(data)->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;
  }

#ifdef LAUNCHER_TEST_BUILD
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view_;
  }

  // Gives the automation session the launcher's name and, when the version parses, its three
  // numbers. Each view the driver asks for is the shell's one view.
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "marrowvane-launcher");
    if (auto version = parse_semver(launcher_version())) {
      webkit_application_info_set_version(info.get(), static_cast<guint64>(version->major),
                                          static_cast<guint64>(version->minor), static_cast<guint64>(version->patch));
    }
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
#endif
};

// Takes its own references to the reply and the JS context, so the call can be answered after the
// signal handler returns.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  // A reply destroyed without an answer still rejects the page's promise, so no call is left
  // hanging.
  if (reply_) error("the launcher dropped the call");
}

void PendingReply::value(std::string_view json_text) {
  // Each reply answers once: the first value or error releases reply_, and later answers do
  // nothing.
  if (!reply_) return;
  std::string text = utf8_or_lossy(std::string(json_text));
  // The answer travels as a JS string holding the JSON text, which the page script parses.
  auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply_.get(), value.get());
  reply_.reset();
}

void PendingReply::error(std::string_view text) {
  if (!reply_) return;
  std::string message = utf8_or_lossy(std::string(text));
  webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
  reply_.reset();
}

void PendingReply::answer(const Answer& answer) {
  if (answer.kind == Answer::Kind::Value) {
    value(answer.text);
  } else {
    error(answer.text);
  }
}

// main_thread_ records the constructing thread. post and show_folder compare against it, so the
// shell must be built on the thread that runs gtk_main.
GtkShell::GtkShell(AppContext context, ShellOptions options, CommandHandler handler, Folders folders)
    : context_(std::move(context)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      folders_(std::move(folders)),
      main_thread_(std::this_thread::get_id()),
      program_file_(launcher_update_target()) {}

GtkShell::~GtkShell() = default;

Result<WebKitUserContentManager*> GtkShell::make_content_manager() {
  auto content = adopt(webkit_user_content_manager_new());
  std::string script(bridge_page_script());
  GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(ViewSignals::message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler,
                                                                              nullptr)) {
    return fail("cannot register the page's command bridge");
  }
  // Returns the manager with the single reference from its _new call, which the caller adopts. The
  // message signal is connected, detailed by the handler's name, before the handler is registered.
  return content.release();
}

// self must be the shared_ptr that owns this shell. The weak self_ lets posted work take a strong
// reference.
Status GtkShell::build(std::shared_ptr<GtkShell> self) {
  self_ = self;
  {
    // The data manager's local reference is dropped once the web context holds its own.
    auto data = adopt(webkit_website_data_manager_new_ephemeral());
    web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  }
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context_.get(), *context_.assets);
  bool automation = false;
#ifdef LAUNCHER_TEST_BUILD
  automation = options_.automation;
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(ViewSignals::automation_started), this);
  }
#endif

  auto made = make_content_manager();
  if (!made) return fail(made.error());
  auto content = adopt(*made);
  auto settings = adopt(webkit_settings_new());
  // Developer tools, script-opened windows, gestures, the page cache, web storage and modal
  // dialogs are turned off. JavaScript stays on for the bridge.
  g_object_set(settings.get(), "enable-javascript", TRUE, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               "enable-page-cache", FALSE, "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE,
               "allow-modal-dialogs", FALSE, nullptr);
  // The page is one flat screen: painting it without the GL compositor starts
  // sooner and keeps the software GL stack (and its ~90 MB) out of both
  // processes on machines without a GPU driver. A view under automation paints
  // the same way: the driver's screenshots work without the compositor, and
  // the window tests then see what players see, without the software GL
  // stack's occasional crashes of the web process under Xvfb.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // view_ is a plain pointer, cleared by the window's destroyed callback. The local owners of the
  // settings and the content manager drop their references when build returns.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       automation, nullptr));

  const auto& w = context_.window;
  // Each channel scales from 0–255 to 0–1, so the defaults 19, 23, 27 become about 0.075, 0.090
  // and 0.106.
  GdkRGBA background{w.red / 255.0, w.green / 255.0, w.blue / 255.0, w.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  guard_view(view_, web_context_.get());
  g_signal_connect(view_, "load-changed", G_CALLBACK(ViewSignals::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(ViewSignals::web_process_terminated), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(ViewSignals::button_press), this);
  // Loading launches the web process, whose start-up is the longest wait
  // before the first paint; it starts while the window is made.
  webkit_web_view_load_uri(view_, w.start_page.c_str());

  WindowEvents events;
  events.focus_changed = [this](bool active) { window_focused_ = active; };
  events.resized = [this](int width, int height) {
    emit("window-resized", fmt::format("{{\"width\":{},\"height\":{}}}", width, height));
  };
  // When the window goes, every pointer into it is cleared, so later posts and deliveries see no
  // window, and a running loop stops.
  events.destroyed = [this] {
    window_ = nullptr;
    view_ = nullptr;
    window_exists_ = false;
    window_focused_ = false;
    if (loop_running_) gtk_main_quit();
  };
  window_ = open_main_window(w, *context_.assets, GTK_WIDGET(view_), std::move(events));
  window_exists_ = true;
  probe_mark("window shown");
  return {};
}

int GtkShell::run() {
  // An exit requested during setup, or a window that never opened, returns the code at once
  // without entering gtk_main.
  if (exit_requested_ || !window_) return exit_code_;
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  end_update_on_quit();
  return exit_code_;
}

void GtkShell::post(std::function<void()> body) {
  // The body is boxed on the heap. GLib calls destroy to delete it after its single run or when
  // the source is dropped.
  auto* boxed = new std::function<void()>(std::move(body));
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto destroy = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (std::this_thread::get_id() == main_thread_) {
    // On the main thread, invoke_full runs the body immediately when this thread can own the
    // default context; otherwise it queues the body.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, boxed, destroy);
  } else {
    // From another thread GLib could run the body right there when the loop
    // is not running yet; an idle source always runs on the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, destroy);
  }
}

void GtkShell::emit(std::string_view event, std::string payload) {
  // Only the first event of a batch posts; the drain takes them all in order.
  if (!events_.push(std::string(event), std::move(payload))) return;
  // The posted lambda holds a shared_ptr, so the shell lives until the drain runs.
  if (auto self = self_.lock()) post([self] { self->drain_events(); });
}

void GtkShell::drain_events() {
  for (const auto& event : events_.take()) deliver(event);
}

void GtkShell::deliver(const QueuedEvent& event) {
  // Events with no view or no listener are dropped after the take, not queued again.
  if (!view_ || !listeners_.wanted(event.name)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The vardict's keys e and p become the argument names used by kDeliverEvent's body. The payload
  // is passed as a string and parsed only in the page.
  g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(utf8_or_lossy(event.name).c_str()));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(utf8_or_lossy(event.payload).c_str()));
  // No callback is given, so delivery is fire and forget and a failure in the page goes unseen
  // here.
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvent.data(), static_cast<gssize>(kDeliverEvent.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkShell::minimize_main_window() {
  auto self = self_.lock();
  if (!self) return;
  // The window is checked again on the main loop, since it may have been destroyed by then.
  post([self] {
    if (self->window_) gtk_window_iconify(GTK_WINDOW(self->window_));
  });
}

void GtkShell::request_exit(int code) {
  auto self = self_.lock();
  if (!self) return;
  post([self, code] {
    self->exit_code_ = code;
    self->exit_requested_ = true;
    if (self->loop_running_) gtk_main_quit();
  });
}

Status GtkShell::show_folder(const std::filesystem::path& dir) {
  if (std::this_thread::get_id() != main_thread_) {
    // From another thread the opening is posted and success is returned at once; the outcome never
    // reaches the caller.
    if (auto self = self_.lock()) post([dir] { (void)open_folder(dir); });
    return {};
  }
  // The folder and the opener's own words: the commands give them to the page as they are.
  return open_folder(dir);
}

// With no view, the page does not count as local.
bool GtkShell::page_is_local() const { return view_ && is_page_uri(webkit_web_view_get_uri(view_)); }

void GtkShell::on_call(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // The reply is wrapped first, so a plugin: command can keep it and answer later.
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    reply->error("the call is not a JSON text");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto call = parse_bridge_call(text.get());
  if (!call) {
    reply->error(call.error().text());
    return;
  }
  // A refusal's text goes to the page as the call's error.
  Caller caller{page_is_local(), kMainWindow};
  if (auto refusal = refuse_command(context_.access, caller, call->name)) {
    reply->error(*refusal);
    return;
  }
  // plugin: commands get the JSON text and the reply itself; other commands answer synchronously
  // from the handler's Answer.
  if (call->name.starts_with("plugin:")) {
    shell_command(call->name, call->args_json, std::move(reply));
    return;
  }
  if (!probe_first_call_) {
    probe_first_call_ = true;
    probe_mark("first call");
  }
  auto self = self_.lock();
  Answer answer = handler_(self, call->name, call->args);
  reply->answer(answer);
  // The first successful games answer is marked, and it starts the paint probe, which runs at most
  // once.
  if (call->name == "games" && answer.kind == Answer::Kind::Value) {
    probe_mark("games answered");
    probe_first_paint();
  }
}

// Seconds since the exec, on the probe's clock.
static double probe_seconds(long long start_ns) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The time is counted in nanoseconds since the epoch, so a start of 1,000,000,000 ns read at
  // 3,500,000,000 ns prints 2.500.
  long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return (ns - start_ns) / 1e9;
}

void GtkShell::probe_mark(std::string_view what) {
  // A start value of zero turns the probe off.
  if (options_.startup_probe_ns == 0) return;
  std::fprintf(stderr, "probe: %.3f s %.*s\n", probe_seconds(options_.startup_probe_ns), static_cast<int>(what.size()),
               what.data());
}

void GtkShell::probe_first_paint() {
  if (options_.startup_probe_ns == 0 || probe_done_ || !view_) return;
  probe_done_ = true;
  // Two animation frames after the page took the answer, it has been painted.
  static constexpr std::string_view kWait =
      "return await new Promise((done) => setTimeout(() => requestAnimationFrame(() => "
      "requestAnimationFrame(() => done(true))), 0));";
  // The callback finishes the call so its result is released, then prints the time since start.
  auto painted = [](GObject* view, GAsyncResult* result, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    GObjectPtr<JSCValue> done(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    std::fprintf(stderr, "first paint: %.3f s\n", probe_seconds(shell->options_.startup_probe_ns));
    std::fflush(stderr);
  };
  webkit_web_view_call_async_javascript_function(view_, kWait.data(), static_cast<gssize>(kWait.size()), nullptr,
                                                 nullptr, nullptr, nullptr, painted, this);
}

Result<int> run_shell(AppContext context, ShellOptions options, SetupHook setup, CommandHandler handler) {
  // With no asset table the shell refuses before touching the display. gtk_init_check fails
  // without exiting when no display opens.
  if (!context.assets) return fail("the page's assets are missing");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname("marrowvane-launcher");
  g_set_application_name(context.product_name.c_str());
  // Unknown folders leave setup to refuse with its own words.
  Folders folders = resolve_folders().value_or(Folders{});
  auto shell = std::make_shared<GtkShell>(std::move(context), std::move(options), std::move(handler), folders);
  shell->probe_mark("display open");
  if (auto built = shell->build(shell); !built) return fail(built.error());
  App app = shell;
  shell->probe_mark("setup starts");
  auto ready = setup(app);
  shell->probe_mark("setup done");
  // When setup fails, its text is printed and 1 is returned without entering the loop.
  if (!ready) {
    std::fprintf(stderr, "%s\n", ready.error().text().c_str());
    return 1;
  }
  return shell->run();
}

}  // namespace mv
