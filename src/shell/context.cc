#include "shell/context.h"

namespace mv {

AppContext build_context(const AssetTable& assets) {
  AppContext context;
  context.version = LAUNCHER_VERSION;
  context.updater.endpoint = std::string(LAUNCHER_FILES_URL) + "/launcher/updater.json";
#ifdef LAUNCHER_UPDATER_PUBKEY
  context.updater.pubkey = LAUNCHER_UPDATER_PUBKEY;
#endif
  context.assets = &assets;
  context.access = main_window_access();
  return context;
}

}  // namespace mv
