#pragma once

#include "host/opener_plugin.h"
#include "platform/process.h"

namespace sonaquill {

// The freedesktop form of the system opener: `xdg-open` with the address, or with the
// folder holding the path to reveal, started through `processes` (which outlives it).
SystemOpener xdg_opener(ProcessLauncher& processes);

}  // namespace sonaquill
