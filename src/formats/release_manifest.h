// The release manifest a game publishes: its latest version, an optional date
// and notes, and (schema 2) the archive of each platform and package kind.
// Fetching it is the release check's business (releases/release_check.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/release_types.h"
#include "support/error.h"

namespace mv {

// True when `name` can be one part of a file name: not empty, not "." or
// "..", and free of "/", "\", NUL and control characters. Values from the
// network (a build's file, a version, a mod id) pass this before any path is
// built from them.
bool is_safe_name_part(std::string_view name);

// What a manifest announces.
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  Builds builds;  // empty unless the schema is 2
};

// Reads a manifest's text. Failures: "<url> is not a release manifest: <the
// reader's message> at line L column C" for a document that is no manifest;
// the reader's message alone for a bad "builds" tree (schema 2). A version or
// a build file that could not name a file is refused like a bad value.
Result<ReleaseManifest> read_release_manifest(std::string_view text, std::string_view url);

}  // namespace mv
