// The page's own scheme: app://localhost serves the embedded asset table,
// with its content types and security-policy header.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace mv {

// Registers the scheme on `context`, secure and CORS-enabled. `assets` must
// outlive the context.
void register_page_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace mv
