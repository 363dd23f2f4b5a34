// The self-updater's commands: "updater|check" asks the feed for a newer
// launcher and "updater|download_and_install" installs one. The page learns
// only an offer's id and version; the address and signature stay here.
// Checks and downloads run on threads of their own; progress reaches the page
// as the "launcher-update-progress" event. Quitting ends a running install
// and waits a moment for it to remove its temporary file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "shell/gtk_shell.h"
#include "support/minisign.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/threads.h"

namespace mv {
namespace {

using Json = nlohmann::json;

// Runs `body` and turns whatever it throws into an error: a worker's failure
// must reach the page as an answer, never end the program.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail("the updater stopped: {}", e.what());
  } catch (...) {
    return fail("the updater stopped");
  }
}

// The limits of the update's download. A test build may shorten the
// low-speed window ("MILLISECONDS:BYTES"), so a trickling server is shown
// failing without waiting a minute.
UpdateLimits update_limits() {
  UpdateLimits limits;
#ifdef LAUNCHER_TEST_BUILD
  if (const char* text = std::getenv("MARROWVANE_TEST_UPDATE_LOW_SPEED"); text != nullptr) {
    long long ms = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(text, "%lld:%llu", &ms, &bytes) == 2 && ms > 0) {
      limits.low_speed_window = std::chrono::milliseconds(ms);
      limits.low_speed_bytes = bytes;
    }
  }
#endif
  return limits;
}

}  // namespace

void GtkShell::updater_command(const std::string& command, const std::string& args_json,
                               std::unique_ptr<PendingReply> reply) {
  if (command == "check") return check_update(std::move(reply));
  if (command == "download_and_install" || command == "install") return install_update(args_json, std::move(reply));
  reply->error(fmt::format("the updater has no command `{}`", command));
}

void GtkShell::check_update(std::unique_ptr<PendingReply> reply) {
  auto self = self_.lock();
  if (!self) return;
  auto running = parse_semver(context_.version);
  if (!running) return reply->error(running.error().text());
  std::shared_ptr<PendingReply> pending(std::move(reply));
  auto started = spawn_detached([self, pending, endpoint = context_.updater.endpoint, running = *running,
                                 pubkey = context_.updater.pubkey]() mutable {
    Result<std::optional<LauncherRelease>> found =
        guarded([&] { return check_launcher_update(http_agent(), endpoint, running, pubkey); });
    // The reply is let go on the main loop only.
    self->post([self, pending = std::move(pending), found = std::move(found)]() mutable {
      if (!found) return pending->error(found.error().text());
      if (!*found) return pending->value("null");
      uint32_t id = 0;
      {
        std::lock_guard lock(self->updates_mutex_);
        id = self->next_offer_++;
        self->offers_[id] = **found;
      }
      pending->value(Json{{"rid", id}, {"version", (*found)->version}}.dump());
    });
  });
  if (!started) pending->error(started.error().wrap("cannot check for a launcher update").text());
}

void GtkShell::install_update(const std::string& args_json, std::unique_ptr<PendingReply> reply) {
  auto self = self_.lock();
  if (!self) return;
  const Json args = Json::parse(args_json, nullptr, false);
  const Json rid = args.is_object() ? args.value("rid", Json()) : Json();
  if (!rid.is_number_unsigned())
    return reply->error("invalid args `rid` for command `plugin:updater|download_and_install`");
  std::optional<LauncherRelease> release;
  {
    std::lock_guard lock(updates_mutex_);
    auto it = offers_.find(rid.get<uint32_t>());
    if (it != offers_.end()) release = it->second;
  }
  if (!release) return reply->error("the update is no longer offered; check again");
  auto key = launcher_update_key(context_.updater.pubkey);
  if (!key) return reply->error(key.error().text());
  auto running = parse_semver(context_.version);
  if (!running) return reply->error(running.error().text());
  const auto& target = program_file_;
  if (!target) return reply->error(target.error().text());
  if (installing_.exchange(true)) return reply->error("the launcher is already being updated");
  {
    std::lock_guard lock(install_mutex_);
    install_running_ = true;
  }

  std::shared_ptr<PendingReply> pending(std::move(reply));
  auto started = spawn_detached([self, pending, release = std::move(*release), key = *key, running = *running,
                                 target = *target]() mutable {
    UpdateProgress progress{
        .started =
            [&](std::optional<uint64_t> total) {
              self->emit("launcher-update-progress",
                         Json{{"event", "Started"},
                              {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}}
                             .dump());
            },
        .chunk =
            [&](uint64_t length) {
              self->emit("launcher-update-progress",
                         Json{{"event", "Progress"}, {"data", {{"chunkLength", length}}}}.dump());
            }};
    Status done = guarded([&] {
      // The same free space, and the same reserve, as the game and mod downloads.
      UpdateLimits limits = update_limits();
      limits.free_space = space_probe(self);
      return install_launcher_update(http_agent(), release, key, running, target, progress, &self->update_cancel_,
                                     limits);
    });
    self->install_ended();
    self->post([self, pending = std::move(pending), done = std::move(done)] {
      self->installing_ = false;
      if (!done) return pending->error(done.error().text());
      pending->value("null");
    });
  });
  if (!started) {
    install_ended();
    installing_ = false;
    pending->error(started.error().wrap("cannot start the launcher's update").text());
  }
}

void GtkShell::install_ended() {
  std::lock_guard lock(install_mutex_);
  install_running_ = false;
  install_done_.notify_all();
}

void GtkShell::end_update_on_quit() {
  update_cancel_ = true;
  std::unique_lock lock(install_mutex_);
  // The download sees the cancel within a second; the version check sooner.
  install_done_.wait_for(lock, std::chrono::seconds(5), [this] { return !install_running_; });
}

}  // namespace mv
