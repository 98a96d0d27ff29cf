#pragma once

#include "host/app_config.h"
#include "lib/version.h"

namespace sonaquill {

inline constexpr const char* kProductName = "Sonaquill";

// The application's fixed description for the host: identity and the one main window. Built
// once per process on the configuration thread; never fails.
AppConfig build_context();

}  // namespace sonaquill
