#pragma once

#include "host/opener_plugin.h"
#include "platform/process.h"

namespace sonaquill::win32 {

// The Windows form of the system opener: addresses go to the user's default handler
// (ShellExecuteW "open"); revealing selects the item in a File Explorer window, started through
// `processes` (which outlives the opener). Runs on the window thread.
SystemOpener windows_opener(ProcessLauncher& processes);

}  // namespace sonaquill::win32
