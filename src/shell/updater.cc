// The self-updater's commands: "updater|check" asks the feed for a newer
// launcher and "updater|download_and_install" installs one. The page learns
// only an offer's id and version; the address and signature stay here.
// Downloads run on a thread of their own; progress reaches the page as the
// "launcher-update-progress" event.
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/gtk_shell.h"
#include "support/minisign.h"
#include "support/semver.h"
#include "support/text.h"

namespace mv {
namespace {

using Json = nlohmann::json;

// The build's public key: the base64 of the two-line key file.
Result<MinisignKey> trusted_key(const std::string& pubkey) {
  if (pubkey.empty()) return fail("this build has no key to check updates with");
  auto text = decode_base64(pubkey);
  if (!text) return fail("the build's update key is not base64 text");
  return parse_minisign_key(*text);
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
  std::shared_ptr<PendingReply> pending(std::move(reply));
  std::thread([self, pending, endpoint = context_.updater.endpoint, version = context_.version] {
    auto running = parse_semver(version);
    Result<std::optional<LauncherRelease>> found =
        running ? check_launcher_update(http_agent(), endpoint, *running) : fail(std::move(running.error()));
    self->post([self, pending, found = std::move(found)]() mutable {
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
  }).detach();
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
  auto key = trusted_key(context_.updater.pubkey);
  if (!key) return reply->error(key.error().text());
  const auto& target = program_file_;
  if (!target) return reply->error(target.error().text());
  if (installing_.exchange(true)) return reply->error("the launcher is already being updated");

  std::shared_ptr<PendingReply> pending(std::move(reply));
  std::thread([self, pending, release = std::move(*release), key = *key, target = *target] {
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
    Status done = install_launcher_update(http_agent(), release, key, target, progress);
    self->post([self, pending, done = std::move(done)] {
      self->installing_ = false;
      if (!done) return pending->error(done.error().text());
      pending->value("null");
    });
  }).detach();
}

}  // namespace mv
