// The one place the version number is compiled in; see support/version.h.
#include "support/version.h"

namespace mv {

std::string_view launcher_version() { return LAUNCHER_VERSION; }

}  // namespace mv
