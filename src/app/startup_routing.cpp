#include "app/startup_routing.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/device_selection.h"
#include "commands/routing.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_enumeration.h"
#include "endpoints/event_emitter.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill {

void run_startup_routing(AppHandle app) {
  AppState* state = app.state<AppState>();
  if (!state) return;  // start-up registers the state before the loop runs
  Platform& platform = state->platform;

  auto listed = enumerate_output_devices(platform.core_audio, platform.policy_config);
  if (!listed) return;  // no list, no event: the page's own listing reports the trouble
  std::vector<AudioDevice> devices = std::move(*listed);

  if (const AudioDevice* speaker = find_virtual_speaker(devices); !speaker) {
    launch_virtual_speaker_installer(platform.known_folders, platform.file_system, platform.processes);
    auto settings = state->settings.lock();
    apply_saved_selection(devices, settings->selected_device_ids);
  } else {
    const std::string speaker_id = speaker->id;
    const std::string speaker_name = speaker->name;
    if (auto subkey = endpoint_registry_subkey(speaker_id)) {
      // Dropped: without administrator rights the speaker keeps the driver's names.
      (void)rename_virtual_speaker(platform.registry, *subkey);
    }
    // Dropped: the capture and the streams are still set up; the page can retry.
    (void)set_default_endpoint(platform.policy_config, speaker_id);

    std::vector<AudioDevice> chosen;
    {
      auto settings = state->settings.lock();
      apply_saved_selection(devices, settings->selected_device_ids);
      chosen = selected_devices(devices);
    }
    auto manager = state->audio_manager.lock();
    manager->set_capture_device(speaker_name);
    // Dropped: the list is stored and the page told either way.
    if (!chosen.empty()) (void)manager->start_streams(chosen);
  }

  // The list as enumerated, with this pass's selection; the default flags still show the
  // default from before the switch, which the event makes the page list again.
  *state->devices.lock() = std::move(devices);
  (void)app.emit(kDeviceStateChangedEvent, "null");  // dropped: nothing can be done about it
}

}  // namespace sonaquill
