#pragma once

#include "host/app.h"

namespace sonaquill {

// Body of the start-up routing thread: one routing pass over a fresh enumeration, then the
// list is stored and every page is sent "device-state-changed". Takes the AppState parts one
// at a time (settings, audio_manager, devices) and never holds two. Ends silently, changing
// nothing, when the enumeration fails. Owns `app` until it returns.
void run_startup_routing(AppHandle app);

}  // namespace sonaquill
