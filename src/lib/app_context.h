#pragma once

#include "host/app_config.h"

namespace sonaquill {

inline constexpr const char* kProductName = "Sonaquill";
inline constexpr const char* kProductVersion = "0.1.0";

// The application's fixed description for the host: identity and the one main window. Built
// once per process on the configuration thread; never fails.
AppConfig build_context();

}  // namespace sonaquill
