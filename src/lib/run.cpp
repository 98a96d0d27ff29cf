#include "lib/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "commands/dispatch.h"
#include "commands/settings_file.h"
#include "common/fatal.h"
#include "host/opener_plugin.h"
#include "lib/app_context.h"
#include "lib/setup_hook.h"

namespace sonaquill {

std::shared_ptr<AppState> make_app_state(Platform& platform) {
  AppSettings settings = load_settings(platform.known_folders, platform.file_system);
  // The engine gets a clamped copy; the record keeps what the file said. No stream exists
  // yet, so the engine's gain passes have nothing to rewrite and its start-up values are all
  // there is to set. Per-device values stay in the record only.
  const float master_volume = std::clamp(settings.master_volume, 0.0f, 1.0f);
  const bool master_mute = settings.master_mute;
  const ToneType tone_type = settings.tone_type;
  return std::make_shared<AppState>(platform, std::move(settings), master_volume, master_mute, tone_type);
}

int run_application(Platform& platform, WindowBackend& backend, Threads& threads, StartupFaults faults) {
  std::shared_ptr<AppState> state = make_app_state(platform);

  Builder builder(backend);
  builder.plugin(std::make_unique<OpenerPlugin>());
  for (auto& plugin : faults.extra_plugins) builder.plugin(std::move(plugin));
  builder.manage(state);
  if (faults.register_state_twice) builder.manage(state);
  builder.setup([&platform, &threads](const AppHandle& app) { return setup_hook(app, platform, threads); });
  builder.invoke_handler([&platform](const AppHandle& app, CommandCall call) {
    return dispatch_command(app, platform, std::move(call));
  });

  std::optional<AppConfig> config;
  if (!threads.run_with_stack(kConfigurationStackBytes, [&config] { config = build_context(); })) {
    fatal_stop("unable to create thread with 8MiB stack");
  }

  auto app = builder.build(*std::move(config));
  if (!app) fatal_stop("error while running Sonaquill application");
  return app->run();
}

void run(Platform& platform, WindowBackend& backend, Threads& threads, StartupFaults faults) {
  int code = run_application(platform, backend, threads, std::move(faults));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace sonaquill
