/* The floor for bench/startup: the least a GTK program with a WebKitGTK view
   can do to paint a small page. A window, one view with WebKit's defaults,
   a page given as a string, and the same probe: with MARROWVANE_STARTUP_PROBE
   set to the exec's wall-clock time (ns), it prints "first paint: T s" to
   standard error two animation frames after the page has loaded.
   With --like-launcher the view takes the launcher's own engine settings
   (no GL compositor, no stored web data): a stricter floor. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Floor</title>"
    "<style>html,body{margin:0;height:100%;background:#13171b;color:#e2e5e3;font:15px sans-serif}"
    "main{padding:40px}h1{font-size:48px;margin:0 0 12px}</style></head>"
    "<body><main><h1>Floor</h1><p>A small page in a bare window.</p></main></body></html>";

static long long probe_ns;

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  return (ns - probe_ns) / 1e9;
}

/* The same marks as the launcher's, where the floor has the step. */
static void mark(const char* what) {
  if (probe_ns) fprintf(stderr, "probe: %.3f s %s\n", seconds(), what);
}

static void painted(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value) g_object_unref(value);
  fprintf(stderr, "first paint: %.3f s\n", seconds());
  fflush(stderr);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) mark("page committed");
  if (event != WEBKIT_LOAD_FINISHED || probe_ns == 0) return;
  mark("page loaded");
  static const char kWait[] =
      "return await new Promise((done) => setTimeout(() => requestAnimationFrame(() => "
      "requestAnimationFrame(() => done(true))), 0));";
  webkit_web_view_call_async_javascript_function(view, kWait, -1, NULL, NULL, NULL, NULL, painted, NULL);
}

int main(int argc, char** argv) {
  const char* probe = getenv("MARROWVANE_STARTUP_PROBE");
  probe_ns = probe ? atoll(probe) : 0;
  gtk_init(&argc, &argv);
  mark("display open");

  GtkWidget* view;
  if (argc > 1 && strcmp(argv[1], "--like-launcher") == 0) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  } else {
    view = webkit_web_view_new();
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  mark("window shown");
  gtk_main();
  return 0;
}
