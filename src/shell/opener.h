// The system's default handler for an address or a folder, started
// directly: no command line, so nothing in the address is read by a shell.
#pragma once

#include <filesystem>
#include <string>

#include "support/error.h"

namespace mv {

// Opens `uri` with its default handler. Fails with the opener's own text,
// which the commands pass on unchanged.
Status open_uri(const std::string& uri);

// The file: address of a folder, for the file manager.
std::string folder_uri(const std::filesystem::path& dir);

// Shows `dir` in the file manager. Fails with "cannot open {dir}: " and the
// opener's own text, so the player learns which folder would not open.
Status open_folder(const std::filesystem::path& dir);

}  // namespace mv
