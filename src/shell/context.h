// Everything the shell needs to open the launcher's window, fixed when the
// program is built and gathered once at start-up.
#pragma once

#include <string>

#include "shell/access.h"
#include "shell/assets.h"

namespace mv {

struct WindowSettings {
  std::string label = std::string(kMainWindow);
  std::string start_page = std::string(kStartPage);
  std::string title = "Marrowvane";
  int width = 1280;  // inner size at start, logical pixels
  int height = 820;
  int min_width = 1040;
  int min_height = 680;
  bool decorated = false;  // the page draws its own title bar
  // The page's own background, shown until the page paints.
  unsigned char red = 19, green = 23, blue = 27, alpha = 255;
};

struct UpdaterSettings {
  std::string endpoint;  // https://<file host>/launcher/updater.json
  std::string pubkey;    // minisign public key, base64 (a build setting)
};

struct AppContext {
  std::string product_name = "Marrowvane";
  std::string identifier = "dev.marrowvane.launcher";
  std::string version;
  std::string package_name = "marrowvane-launcher";
  WindowSettings window;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;
  AccessLists access;
};

// Builds the whole context from constants and the embedded assets.
AppContext build_context(const AssetTable& assets);

}  // namespace mv
