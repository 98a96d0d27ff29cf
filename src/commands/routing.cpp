#include "commands/routing.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/text.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill {
namespace {

constexpr std::array<std::string_view, 6> kVirtualSpeakerWords = {"virtual",    "blackhole", "soundflower",
                                                                  "audiorelay", "sonaquill", "cable"};
// Multi-channel variants of virtual drivers are never the speaker, even when typed virtual.
constexpr std::array<std::string_view, 2> kSixteenChannelWords = {"16ch", "16 ch"};

bool contains_any(std::string_view lower, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

bool is_virtual(const AudioDevice& device) { return device.device_type == DeviceType::Virtual; }

// The automatic choice when the user has selected nothing that can play: the default
// endpoint if it is a real device, else the first real device. In memory only; the saved
// selection is not touched.
void select_fallback_device(std::vector<AudioDevice>& devices) {
  auto pick = std::ranges::find_if(devices, [](const AudioDevice& d) { return d.is_default && !is_virtual(d); });
  if (pick == devices.end()) pick = std::ranges::find_if(devices, [](const AudioDevice& d) { return !is_virtual(d); });
  if (pick != devices.end()) pick->is_selected = true;
}

}  // namespace

const AudioDevice* find_virtual_speaker(const std::vector<AudioDevice>& devices) {
  for (const AudioDevice& device : devices) {
    std::string lower = lowercase_text(device.name);
    if (!is_virtual(device) && !contains_any(lower, kVirtualSpeakerWords)) continue;
    if (contains_any(lower, kSixteenChannelWords)) continue;
    return &device;
  }
  return nullptr;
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
        std::ranges::any_of(*devices, [](const AudioDevice& d) { return d.is_selected && !is_virtual(d); });
    if (!real_selection) select_fallback_device(*devices);
    chosen = selected_devices(*devices);
  }
  auto manager = state.audio_manager.lock();
  manager->set_capture_device(speaker->name);
  if (auto started = manager->start_streams(chosen); !started) return std::unexpected(started.error());
  return manager->playback_state();
}

}  // namespace sonaquill
