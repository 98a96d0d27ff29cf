#include "commands/routing.h"

#include <algorithm>

#include "commands/device_selection.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_classification.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill {

const AudioDevice* find_virtual_speaker(const std::vector<AudioDevice>& devices) {
  auto speaker = std::ranges::find_if(devices, is_virtual_speaker);
  return speaker == devices.end() ? nullptr : &*speaker;
}

std::optional<std::string> endpoint_registry_subkey(std::string_view endpoint_id) {
  if (auto dot = endpoint_id.rfind(".{"); dot != std::string_view::npos) {
    return std::string(endpoint_id.substr(dot + 1));
  }
  if (endpoint_id.starts_with('{')) return std::string(endpoint_id);
  return std::nullopt;
}

std::expected<PlaybackState, AudioError> activate_sonaquill_routing(AppState& state) {
  Platform& platform = state.platform;
  std::vector<AudioDevice> listed = *state.devices.lock();
  const AudioDevice* speaker = find_virtual_speaker(listed);

  if (!speaker) {
    launch_virtual_speaker_installer(platform.known_folders, platform.file_system, platform.processes);
    std::vector<AudioDevice> chosen;
    {
      auto devices = state.devices.lock();
      if (std::ranges::none_of(*devices, &AudioDevice::is_selected)) select_fallback_device(*devices);
      chosen = selected_devices(*devices);
    }
    auto manager = state.audio_manager.lock();
    // Without a speaker to capture, playing is best effort: even an empty selection replies
    // with the state.
    (void)manager->start_streams(chosen);
    return manager->playback_state();
  }

  // A failed switch is dropped: the streams still follow the selection, and the page can
  // retry from its preferences.
  (void)set_default_endpoint(platform.policy_config, speaker->id);
  std::vector<AudioDevice> chosen;
  {
    auto devices = state.devices.lock();
    // A selected virtual device plays nothing, so it does not count as a choice here.
    bool real_selection =
        std::ranges::any_of(*devices, [](const AudioDevice& d) { return d.is_selected && !is_virtual_device(d); });
    if (!real_selection) select_fallback_device(*devices);
    chosen = selected_devices(*devices);
  }
  auto manager = state.audio_manager.lock();
  manager->set_capture_device(speaker->name);
  if (auto started = manager->start_streams(chosen); !started) return std::unexpected(started.error());
  return manager->playback_state();
}

}  // namespace sonaquill
