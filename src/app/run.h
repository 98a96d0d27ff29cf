#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "commands/app_state.h"
#include "host/app.h"
#include "host/opener_plugin.h"
#include "platform/platform.h"

namespace sonaquill {

// The configuration is large; it is never built on the main thread's 1 MiB stack.
inline constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;

// Faults the simulation host injects into start-up; the product passes none.
struct StartupFaults {
  bool register_state_twice = false;                   // the host refuses the second one
  std::vector<std::unique_ptr<Plugin>> extra_plugins;  // registered after the URL opener
};

// Start-up steps on the main thread while it is the only thread: settings.json read (any
// failure gives the defaults, silently; nothing is written), the engine set from the
// settings' master volume clamped to 0..1, master mute, tone type and per-device volumes,
// mutes and delays, and the state over an empty device list with the settings record as read.
std::shared_ptr<AppState> make_app_state(Platform& platform);

// Main thread. Builds the state, registers it with the URL opener (`opener`: the operating
// system's way of opening an address or revealing a file), the setup hook and the command
// handler, has the configuration built over `assets` on a thread with an 8 MiB stack, builds
// the application and runs its event loop; returns the loop's exit code. Fatal stops:
// "unable to create thread with 8MiB stack", "error while running Sonaquill application".
int run_application(Platform& platform, WindowBackend& backend, const AssetTable& assets, SystemOpener opener,
                    StartupFaults faults = {});

// The program's whole life after its entry: run_application, then the process ends at once
// with the loop's exit code. Nothing is stopped, joined or saved first: every change was
// saved when it was made, and the streams and background threads end with the process.
[[noreturn]] void run(Platform& platform, WindowBackend& backend, const AssetTable& assets, SystemOpener opener,
                      StartupFaults faults = {});

}  // namespace sonaquill
