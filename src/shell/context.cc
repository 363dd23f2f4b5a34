/*
 * Fills an AppContext from build-time settings: the version, the update endpoint and key, the
 * asset table and the main window's access lists.
 */
#include "shell/context.h"

#include <cstdlib>

#include "support/version.h"

namespace mv {

AppContext build_context(const AssetTable& assets) {
  AppContext context;
  context.version = std::string(launcher_version());
  context.updater.endpoint = std::string(LAUNCHER_FILES_URL) + "/launcher/updater.json";
#ifdef LAUNCHER_UPDATER_PUBKEY
  context.updater.pubkey = LAUNCHER_UPDATER_PUBKEY;
#endif
#ifdef LAUNCHER_TEST_BUILD
  // A test build checks updates with the test's own key.
  if (const char* key = std::getenv("MARROWVANE_TEST_UPDATER_PUBKEY"); key != nullptr) context.updater.pubkey = key;
#endif
  // Only the table's address is stored, so the table must outlive the context.
  context.assets = &assets;
  context.access = main_window_access();
  return context;
}

}  // namespace mv
