#pragma once

#include "app/version.h"
#include "host/app_config.h"
#include "host/asset_table.h"

namespace sonaquill {

inline constexpr const char* kProductName = "Sonaquill";
inline constexpr const char* kDevServerUrl = "http://127.0.0.1:1420";

// The application's fixed description for the host: identity, the one main window, the
// permission grant of that window and the page's files (`assets`, which outlives it). Built
// once per process on the configuration thread. A fixed value that does not parse is a
// fatal stop; the window icon alone may be missing.
AppConfig generate_context(const AssetTable& assets);
AppConfig build_context(const AssetTable& assets);

}  // namespace sonaquill
