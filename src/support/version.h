// The launcher's own version, as the settings view, the HTTP user agent and
// the self-updater's comparison read it.
//
// It is defined in a translation unit of its own (src/version.cc) outside the
// layers' libraries, compiled with the version as a build setting, so that a
// second program with another version (the self-update's end-to-end test
// installs one over the other) costs one small file, not a second build of
// the whole tree.
#pragma once

#include <string_view>

namespace mv {

std::string_view launcher_version();

}  // namespace mv
