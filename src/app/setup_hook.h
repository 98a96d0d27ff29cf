#pragma once

#include <expected>
#include <string>

#include "host/app.h"
#include "platform/platform.h"

namespace sonaquill {

// Called by the host once, on the main thread, when the event loop is ready. Starts the
// endpoint-watcher thread and then the routing thread (the start-up pass, then the routing kept
// alive), the platform's threads, each detached with its own copy of `app`, and returns at once
// without touching any program state. A thread that cannot be created is a fatal stop ("failed to spawn thread");
// otherwise it always succeeds.
std::expected<void, std::string> setup_hook(const AppHandle& app, Platform& platform);

}  // namespace sonaquill
