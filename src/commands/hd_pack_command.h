// The command that imports a PCSX2 HD texture pack as the `hd-textures` mod.
#pragma once

#include <string>

#include "commands/answer.h"
#include "core/app.h"

namespace mv {

// Checks the mods lock, records the not-cancellable "Importing textures" job
// and starts the import of `path` (a .zip file or a folder) on its worker;
// answers null once the worker runs, else the refusal.
Answer import_hd_pack_command(const App& app, const std::string& id, const std::string& path);

}  // namespace mv
