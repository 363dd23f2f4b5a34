// Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mv {

// Reads a whole file. Errors carry the system's text alone.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes`: written to a temporary file in the same
// folder, flushed to disk, then renamed over the old file, so a crash leaves
// either the old or the new content, never a torn file. An existing file's
// permission bits are kept. Errors carry the system's text alone.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mv
