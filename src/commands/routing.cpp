#include "commands/routing.h"

#include <algorithm>
#include <utility>

#include "commands/device_selection.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_classification.h"
#include "endpoints/endpoint_enumeration.h"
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

namespace {

// Whether the list's own selection can stand without the automatic choice.
bool has_playable_selection(const std::vector<AudioDevice>& devices, bool capturing_speaker) {
  // With a speaker captured, a selected virtual device (the speaker itself, say) would only
  // play the capture back into a virtual sink: nobody would hear the routing. Without a
  // capture there is no such loop, and any selected device counts.
  if (capturing_speaker) {
    return std::ranges::any_of(devices, [](const AudioDevice& d) { return d.is_selected && !is_virtual_device(d); });
  }
  return std::ranges::any_of(devices, &AudioDevice::is_selected);
}

}  // namespace

std::expected<std::optional<PlaybackState>, AudioError> route_to_virtual_speaker(AppState& state,
                                                                                 const RoutingRules& rules) {
  Platform& platform = state.platform;
  const bool fresh = rules.list == RoutingList::Fresh;

  // Start-up reads Windows itself: nothing may be stored yet, and the list it stores is the
  // one the page is sent to list again. The command works on what the page has listed.
  std::vector<AudioDevice> listed;
  if (fresh) {
    auto enumerated = enumerate_output_devices(platform.core_audio, platform.policy_config);
    if (!enumerated) return std::unexpected(std::move(enumerated.error()));
    listed = *std::move(enumerated);
  } else {
    listed = *state.devices.lock();
  }

  std::optional<AudioDevice> speaker;  // a copy: a fresh list is moved into the state below
  if (const AudioDevice* found = find_virtual_speaker(listed)) speaker = *found;

  if (!speaker) {
    launch_virtual_speaker_installer(platform.known_folders, platform.file_system, platform.processes);
  } else {
    // Once per process is enough: the names stay in the registry, and the page's way to write
    // them again is configure_virtual_speaker_name.
    if (rules.rename_speaker) {
      if (auto subkey = endpoint_registry_subkey(speaker->id)) {
        // Dropped: without administrator rights the speaker keeps the driver's names.
        (void)rename_virtual_speaker(platform.registry, *subkey);
      }
    }
    // Dropped: the capture and the streams are still set up; the page can retry.
    (void)set_default_endpoint(platform.policy_config, speaker->id);
  }

  std::vector<AudioDevice> chosen;
  if (fresh) {
    // A fresh enumeration carries no selection: it starts from the saved one, as a listing does.
    auto settings = state.settings.lock();
    apply_saved_selection(listed, settings->selected_device_ids);
    chosen = selected_devices(listed);
  } else {
    // The command plays what the page shows as selected, which need not be the saved ids (an
    // automatic choice is never saved, nor is the one added here).
    auto devices = state.devices.lock();
    if (!has_playable_selection(*devices, speaker.has_value())) select_fallback_device(*devices);
    chosen = selected_devices(*devices);
  }

  std::optional<PlaybackState> engine_state;
  // Without a speaker nothing is captured. At start-up nobody has asked for sound yet, and the
  // page activates the routing once the installer has added the speaker; the command was
  // asked to play, so it plays what it can.
  if (speaker || rules.answers_caller) {
    auto manager = state.audio_manager.lock();
    if (speaker) manager->set_capture_device(speaker->name);
    auto started = manager->start_streams(chosen);
    // The streams refuse only an empty selection, changing nothing. Only the page can act on
    // that, and only with a speaker: without one the installer is what it is shown. Start-up
    // drops it; the list is stored and the page told either way.
    if (!started && speaker && rules.answers_caller) return std::unexpected(std::move(started.error()));
    if (rules.answers_caller) engine_state = manager->playback_state();
  }

  if (fresh) {
    // The list as enumerated, with this pass's selection; the default flags still show the
    // default from before the switch, which the event makes the page list again.
    *state.devices.lock() = std::move(listed);
  }
  // The command's caller learns the outcome from the reply instead.
  if (rules.pages) (void)rules.pages->emit(kDeviceStateChangedEvent, "null");  // dropped: nothing can be done
  return engine_state;
}

std::expected<PlaybackState, AudioError> activate_sonaquill_routing(AppState& state) {
  auto routed = route_to_virtual_speaker(state, kActivateRoutingRules);
  if (!routed) return std::unexpected(std::move(routed.error()));
  return **std::move(routed);  // answering the caller, a pass that succeeds has the state
}

}  // namespace sonaquill
