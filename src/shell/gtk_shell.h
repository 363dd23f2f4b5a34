// The GTK side of the shell, shared by its source files: the application
// handle with the window, the web view and the bridge. Main thread only,
// except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "releases/launcher_update.h"
#include "shell/bridge.h"
#include "shell/event_queue.h"
#include "shell/gobject.h"
#include "shell/shell.h"

namespace mv {

// A reply the page waits for; kept while a dialog is open. Answers once; a
// reply dropped unanswered rejects the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void value(std::string_view json_text);
  void error(std::string_view text);
  void answer(const Answer& answer);

 private:
  GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};

class GtkShell : public AppHandle {
 public:
  GtkShell(AppContext context, ShellOptions options, CommandHandler handler, Folders folders);
  ~GtkShell() override;

  // AppHandle: callable from any thread.
  SharedLauncher& shared() override { return shared_; }
  void emit(std::string_view event, std::string payload) override;
  bool main_window_exists() override { return window_exists_.load(); }
  bool main_window_focused() override { return window_focused_.load(); }
  void minimize_main_window() override;
  void request_exit(int code) override;
  Status show_folder(const std::filesystem::path& dir) override;
  const Folders& folders() override { return folders_; }

  // Builds the window and starts loading the page.
  Status build(std::shared_ptr<GtkShell> self);
  // Runs the main loop; returns the exit code.
  int run();

  // With the start-up probe on, prints "probe: <seconds since exec> <what>".
  void probe_mark(std::string_view what);

  // Runs `body` on the main loop (at once when called there).
  void post(std::function<void()> body);

 private:
  friend struct ViewSignals;

  Result<WebKitUserContentManager*> make_content_manager();
  void drain_events();
  void deliver(const QueuedEvent& event);
  void on_call(JSCValue* value, WebKitScriptMessageReply* reply);
  void shell_command(const std::string& name, const std::string& args_json, std::unique_ptr<PendingReply> reply);
  void window_command(const std::string& command, std::unique_ptr<PendingReply> reply);
  void open_dialog(const std::string& args_json, std::unique_ptr<PendingReply> reply);
  void message_dialog(const std::string& args_json, std::unique_ptr<PendingReply> reply);
  void open_url(const std::string& args_json, PendingReply& reply);
  void restart_process(std::unique_ptr<PendingReply> reply);
  void updater_command(const std::string& command, const std::string& args_json,
                       std::unique_ptr<PendingReply> reply);
  void check_update(std::unique_ptr<PendingReply> reply);
  void install_update(const std::string& args_json, std::unique_ptr<PendingReply> reply);
  // Any thread: the install's worker has ended (its temporary file is gone).
  void install_ended();
  // Cancels a running install and waits a few seconds for it to end.
  void end_update_on_quit();
  bool page_is_local() const;
  void probe_first_paint();


  AppContext context_;
  ShellOptions options_;
  CommandHandler handler_;
  Folders folders_;
  SharedLauncher shared_;
  std::weak_ptr<GtkShell> self_;
  std::thread::id main_thread_;

  GObjectPtr<WebKitWebContext> web_context_;
  GtkWidget* window_ = nullptr;     // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;   // owned by the window
  ListenerTable listeners_;
  GOwned<GdkEvent, gdk_event_free> last_press_;  // the page's last button press, for window drags
  bool probe_done_ = false;
  bool probe_first_call_ = false;
  bool loop_running_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;

  std::atomic<bool> window_exists_{false};
  std::atomic<bool> window_focused_{false};

  EventQueue events_;

  // The self-update: releases the feed offered, by the id the page holds.
  std::mutex updates_mutex_;
  std::map<uint32_t, LauncherRelease> offers_;
  uint32_t next_offer_ = 1;
  std::atomic<bool> installing_{false};
  // Set when the launcher quits: the install's worker stops and cleans up.
  std::atomic<bool> update_cancel_{false};
  std::mutex install_mutex_;
  std::condition_variable install_done_;
  bool install_running_ = false;  // under install_mutex_
  // The file the launcher runs from (or its AppImage), read once at start-up:
  // once an update has replaced it, the running executable's link names the
  // old, deleted file, yet a restart or another install wants this path.
  Result<std::filesystem::path> program_file_;
};

}  // namespace mv
