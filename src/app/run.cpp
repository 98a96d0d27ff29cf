/*
 * Turns the platform into a running application. make_app_state reads the settings and primes the
 * engine. run_application then registers that state, the URL opener, any injected plugins, the
 * setup hook and the command handler with the host's builder. It builds the configuration on a
 * thread with a larger stack, then builds and runs the event loop. run passes the loop's exit code
 * to exit_with, which ends the process without unwinding. The setup hook and the command handler
 * capture `platform` by reference, so it has to outlive the loop.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/app_context.h"
#include "app/setup_hook.h"
#include "commands/dispatch.h"
#include "commands/settings_file.h"
#include "common/fatal.h"
#include "host/opener_plugin.h"

namespace sonaquill {

std::shared_ptr<AppState> make_app_state(Platform& platform) {
  AppSettings settings = load_settings(platform.known_folders, platform.file_system);
  // The engine starts from the stored values, so that what plays is what the settings hold
  // and the page shows; the record keeps what the file said, unclamped. No stream exists
  // yet, so nothing is applied to one.
  auto state = std::make_shared<AppState>(platform, clone_app_settings(settings), settings.master_volume,
                                          settings.master_mute, settings.tone_type);
  auto engine = state->audio_manager.lock();
  // These go through the same setters as live changes, so the engine clamps them: a stored volume
  // of 1.4 plays at 1.0, while the settings record still holds 1.4.
  for (const auto& [id, volume] : settings.device_volumes) engine->set_device_volume(id, volume);
  for (const auto& [id, mute] : settings.device_mutes) engine->set_device_mute(id, mute);
  for (const auto& [id, delay] : settings.device_delays) engine->set_device_delay(id, delay);
  return state;
}

int run_application(Platform& platform, WindowBackend& backend, const AssetTable& assets, SystemOpener opener,
                    StartupFaults faults) {
  std::shared_ptr<AppState> state = make_app_state(platform);

  Builder builder(backend);
  builder.plugin(std::make_unique<OpenerPlugin>(std::move(opener)));
  for (auto& plugin : faults.extra_plugins) builder.plugin(std::move(plugin));
  builder.manage(state);
  if (faults.register_state_twice) builder.manage(state);
  builder.setup([&platform](const AppHandle& app) { return setup_hook(app, platform); });
  builder.invoke_handler(
      [&platform](const AppHandle& app, const CommandCall& call) { return dispatch_command(app, platform, call); });

  std::optional<AppConfig> config;
  if (!platform.threads.run_with_stack(kConfigurationStackBytes,
                                       [&config, &assets] { config = build_context(assets); })) {
    fatal_stop("unable to create thread with 8MiB stack");
  }

  auto app = builder.build(*std::move(config));
  if (!app) fatal_stop("error while running Sonaquill application");
  return app->run();
}

namespace {

[[noreturn]] void exit_with(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // std::_Exit skips atexit handlers and static destructors, so the two flushes above are what
  // gets buffered output onto the terminal.
  std::_Exit(code);
}

}  // namespace

void run(Platform& platform, WindowBackend& backend, const AssetTable& assets, SystemOpener opener,
         StartupFaults faults) {
  exit_with(run_application(platform, backend, assets, std::move(opener), std::move(faults)));
}

}  // namespace sonaquill
