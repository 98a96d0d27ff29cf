#pragma once

#include <cstddef>
#include <optional>

#include "host/app.h"
#include "platform/clock.h"

namespace sonaquill {

// One start-up routing pass: a routing pass over a fresh enumeration, then the list is stored
// and every page is sent "device-state-changed". Takes the AppState parts one at a time
// (settings, audio_manager, devices) and never holds two. Ends silently, changing nothing,
// when the enumeration fails. Owns `app` until it returns.
void run_startup_routing(AppHandle app);

// Body of the routing thread: a RoutingSupervisor check every kRoutingCheckPeriod, through
// `clock`, the first one at once; the first checks are the start-up pass until one succeeds (a
// sound server answers), the later ones keep the routing alive. Runs until the process ends, or
// for `checks` checks when given. Holds at most the AppState parts a check takes, never while
// sleeping. Owns `app` until it returns.
void run_routing_thread(AppHandle app, Clock& clock, std::optional<std::size_t> checks = std::nullopt);

}  // namespace sonaquill
