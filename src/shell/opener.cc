/*
 * Opens addresses and folders with the desktop's default handler through GIO: a folder becomes its
 * file: address first, and a failed launch becomes a Status carrying GIO's message.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include "shell/gobject.h"
#include "support/text.h"

namespace mv {

Status open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  // GIO may fail without setting an error, so a fixed text stands in.
  return fail("{}", error ? error->message : "no program opens it");
}

std::string folder_uri(const std::filesystem::path& dir) {
  auto file = adopt(g_file_new_for_path(dir.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return uri ? std::string(uri.get()) : std::string();
}

Status open_folder(const std::filesystem::path& dir) {
  return context(open_uri(folder_uri(dir)), "cannot open {}", path_text(dir));
}

}  // namespace mv
