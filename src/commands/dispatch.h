#pragma once

#include "host/app.h"
#include "host/command_call.h"
#include "platform/platform.h"

namespace sonaquill {

// The application's command handler. Main thread, one call at a time.
//
// Matches the call's name byte for byte against the command table. No match: returns false
// and leaves the call unanswered for the host to reject. A match: decodes the command's
// arguments in table order (the first bad key rejects the call before anything else
// happens), looks up the AppState where the command needs it, runs the body to completion
// and answers the call exactly once; returns true.
bool dispatch_command(const AppHandle& app, Platform& platform, const CommandCall& call);

}  // namespace sonaquill
