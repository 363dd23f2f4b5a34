#include "shell/gtk_shell.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace mv {
namespace {

// How close to the window's edge a press starts a resize: the window has no
// frame of its own to grab.
constexpr int kResizeBorder = 5;

std::string utf8_or_lossy(std::string text) { return is_valid_utf8(text) ? text : lossy_utf8(text); }

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && host && kPageScheme == scheme && kPageHost == host && g_uri_get_port(parsed) == -1 &&
            g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

void finish_with(WebKitURISchemeRequest* request, AssetResponse response) {
  gsize size = response.body.size();
  gpointer data = g_malloc(size ? size : 1);
  if (size) std::memcpy(data, response.body.data(), size);
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(answer, response.status,
                                        response.status == 200 ? nullptr : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  // Setting headers replaces all of them, so the content type goes in too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// GObject signal handlers; each gets the shell as its user data.
struct ShellSignals {
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (!is_page_uri(webkit_uri_scheme_request_get_uri(request))) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the launcher's page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish_with(request, serve_asset(*shell->context_.assets, webkit_uri_scheme_request_get_path(request)));
  }

  // The view stays on the page's own origin: no navigation elsewhere, no new
  // window, no download.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool inert = uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0);
        if (is_page_uri(uri) || inert) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // The page suppresses the menu where it wants none; what is left never
  // leaves the page: no new windows, downloads or history moves.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static const WebKitContextMenuAction kDropped[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    };
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      for (auto dropped : kDropped) {
        if (action == dropped) drop.push_back(item);
      }
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document subscribes anew.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(data)->listeners_.clear();
  }

  static gboolean web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::fputs("the page's web process ended; loading the page again\n", stderr);
      webkit_web_view_reload(view);
    }
    return FALSE;
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<GtkShell*>(data)->on_call(value, reply);
    return TRUE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->last_press_) gdk_event_free(shell->last_press_);
    shell->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    GtkWindow* window = GTK_WINDOW(shell->window_);
    if (gtk_window_is_maximized(window)) return FALSE;
    int width = gtk_widget_get_allocated_width(shell->window_);
    int height = gtk_widget_get_allocated_height(shell->window_);
    bool left = event->x < kResizeBorder, right = event->x >= width - kResizeBorder;
    bool top = event->y < kResizeBorder, bottom = event->y >= height - kResizeBorder;
    if (!(left || right || top || bottom)) return FALSE;
    GdkWindowEdge edge = top ? (left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                         : bottom ? (left ? GDK_WINDOW_EDGE_SOUTH_WEST
                                          : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                                  : (left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST);
    gtk_window_begin_resize_drag(window, edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
  }

  static void active_changed(GObject* window, GParamSpec*, gpointer data) {
    static_cast<GtkShell*>(data)->window_focused_ = gtk_window_is_active(GTK_WINDOW(window));
  }

  static gboolean configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    report_size(widget, data);
    return FALSE;
  }

  static gboolean window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) report_size(widget, data);
    return FALSE;
  }

  static void report_size(GtkWidget* widget, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    bool maximized = gtk_window_is_maximized(GTK_WINDOW(widget));
    if (shell->reported_size_ == std::pair{width, height} && shell->reported_maximized_ == maximized) return;
    shell->reported_size_ = {width, height};
    shell->reported_maximized_ = maximized;
    shell->emit("window-resized", fmt::format("{{\"width\":{},\"height\":{}}}", width, height));
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->window_exists_ = false;
    shell->window_focused_ = false;
    if (shell->loop_running_) gtk_main_quit();
  }

#ifdef LAUNCHER_TEST_BUILD
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "marrowvane-launcher");
    webkit_application_info_set_version(info, 1, 0, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
#endif
};

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  if (reply_) error("the launcher dropped the call");
  g_object_unref(context_);
}

void PendingReply::value(std::string_view json_text) {
  if (!reply_) return;
  std::string text = utf8_or_lossy(std::string(json_text));
  JSCValue* value = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void PendingReply::error(std::string_view text) {
  if (!reply_) return;
  std::string message = utf8_or_lossy(std::string(text));
  webkit_script_message_reply_return_error_message(reply_, message.c_str());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void PendingReply::answer(const Answer& answer) {
  if (answer.kind == Answer::Kind::Value) {
    value(answer.text);
  } else {
    error(answer.text);
  }
}

GtkShell::GtkShell(AppContext context, ShellOptions options, CommandHandler handler, Folders folders)
    : context_(std::move(context)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      folders_(std::move(folders)),
      main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  if (last_press_) gdk_event_free(last_press_);
}

Status GtkShell::build(std::shared_ptr<GtkShell> self) {
  self_ = self;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), ShellSignals::serve, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  g_signal_connect(web_context_, "download-started", G_CALLBACK(ShellSignals::download_started), this);
  bool automation = false;
#ifdef LAUNCHER_TEST_BUILD
  automation = options_.automation;
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellSignals::automation_started), this);
  }
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(bridge_page_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(ShellSignals::message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr)) {
    g_object_unref(content);
    return fail("cannot register the page's command bridge");
  }

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-javascript", TRUE, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               "enable-page-cache", FALSE, "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE,
               "allow-modal-dialogs", FALSE, nullptr);
  // The page is one flat screen: painting it without the GL compositor starts
  // sooner and keeps the software GL stack (and its ~90 MB) out of both
  // processes on machines without a GPU driver. The driver's screenshots need
  // the compositor, so a view under automation keeps WebKit's default.
  if (!automation) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation", automation,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  const auto& w = context_.window;
  GdkRGBA background{w.red / 255.0, w.green / 255.0, w.blue / 255.0, w.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(ShellSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(ShellSignals::create_view), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(ShellSignals::context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(ShellSignals::permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(ShellSignals::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(ShellSignals::web_process_terminated), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(ShellSignals::button_press), this);
  // Loading launches the web process, whose start-up is the longest wait
  // before the first paint; it starts while the window is made.
  webkit_web_view_load_uri(view_, w.start_page.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_decorated(window, w.decorated);
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", w.red, w.green, w.blue,
                                 w.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  set_window_icon();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(ShellSignals::destroyed), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(ShellSignals::active_changed), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(ShellSignals::configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(ShellSignals::window_state), this);

  gtk_widget_show_all(window_);
  gtk_window_present(window);
  window_exists_ = true;
  return {};
}

void GtkShell::set_window_icon() {
  // A PNG copy of the logo: decoding the SVG would load an SVG library into
  // the program just for the icon.
  const AssetEntry* logo = find_asset(*context_.assets, "/assets/icon.png");
  if (!logo) return;
  auto bytes = decompress_asset(*logo);
  if (!bytes) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, 128, 128);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // Without a usable picture there is no icon, and the window opens all the same.
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(loader);
}

int GtkShell::run() {
  if (exit_requested_ || !window_) return exit_code_;
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void GtkShell::post(std::function<void()> body) {
  auto* boxed = new std::function<void()>(std::move(body));
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto destroy = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (std::this_thread::get_id() == main_thread_) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, boxed, destroy);
  } else {
    // From another thread GLib could run the body right there when the loop
    // is not running yet; an idle source always runs on the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, destroy);
  }
}

void GtkShell::emit(std::string_view event, std::string payload) {
  bool schedule = false;
  {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  // Only the first event of a batch posts; the drain takes them all in order.
  if (schedule) {
    auto self = self_.lock();
    if (self) post([self] { self->drain_events(); });
  }
}

void GtkShell::drain_events() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mutex_);
    batch.swap(events_);
    drain_scheduled_ = false;
  }
  for (const auto& [event, payload] : batch) deliver(event, payload);
}

void GtkShell::deliver(const std::string& event, const std::string& payload) {
  if (!view_ || !listeners_.wanted(event)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(utf8_or_lossy(event).c_str()));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(utf8_or_lossy(payload).c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvent.data(), static_cast<gssize>(kDeliverEvent.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkShell::minimize_main_window() {
  auto self = self_.lock();
  if (!self) return;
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
  GFile* file = g_file_new_for_path(dir.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string target(uri);
  g_free(uri);
  if (std::this_thread::get_id() != main_thread_) {
    auto self = self_.lock();
    if (self) post([self, target] { g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr); });
    return {};
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no program opens folders";
    if (error) g_error_free(error);
    return fail("cannot show {}: {}", path_text(dir), message);
  }
  return {};
}

bool GtkShell::page_is_local() const { return view_ && is_page_uri(webkit_web_view_get_uri(view_)); }

void GtkShell::on_call(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    reply->error("the call is not a JSON text");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto call = parse_bridge_call(text);
  g_free(text);
  if (!call) {
    reply->error(call.error().text());
    return;
  }
  Caller caller{page_is_local(), kMainWindow};
  if (auto refusal = refuse_command(context_.access, caller, call->name)) {
    reply->error(*refusal);
    return;
  }
  if (call->name.starts_with("plugin:")) {
    shell_command(call->name, call->args_json, std::move(reply));
    return;
  }
  auto self = self_.lock();
  Answer answer = handler_(self, call->name, call->args_json);
  reply->answer(answer);
  if (call->name == "games" && answer.kind == Answer::Kind::Value) probe_first_paint();
}

void GtkShell::probe_first_paint() {
  if (options_.startup_probe_ns == 0 || probe_done_ || !view_) return;
  probe_done_ = true;
  // Two animation frames after the page took the answer, it has been painted.
  static constexpr std::string_view kWait =
      "return await new Promise((done) => setTimeout(() => requestAnimationFrame(() => "
      "requestAnimationFrame(() => done(true))), 0));";
  auto painted = [](GObject* view, GAsyncResult* result, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value) g_object_unref(value);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "first paint: %.3f s\n", (ns - shell->options_.startup_probe_ns) / 1e9);
    std::fflush(stderr);
  };
  webkit_web_view_call_async_javascript_function(view_, kWait.data(), static_cast<gssize>(kWait.size()), nullptr,
                                                 nullptr, nullptr, nullptr, painted, this);
}

Result<int> run_shell(AppContext context, ShellOptions options, SetupHook setup, CommandHandler handler) {
  if (!context.assets) return fail("the page's assets are missing");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname("marrowvane-launcher");
  g_set_application_name(context.product_name.c_str());
  // Unknown folders leave setup to refuse with its own words.
  Folders folders = resolve_folders().value_or(Folders{});
  auto shell = std::make_shared<GtkShell>(std::move(context), std::move(options), std::move(handler), folders);
  if (auto built = shell->build(shell); !built) return fail(built.error());
  App app = shell;
  if (auto ready = setup(app); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().text().c_str());
    return 1;
  }
  return shell->run();
}

}  // namespace mv
