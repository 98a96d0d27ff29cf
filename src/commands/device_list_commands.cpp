#include "commands/device_list_commands.h"

#include <algorithm>
#include <string>

#include "commands/device_selection.h"
#include "commands/settings_save.h"
#include "endpoints/endpoint_classification.h"
#include "endpoints/endpoint_enumeration.h"

namespace sonaquill {
namespace {

AudioDevice* find_device(std::vector<AudioDevice>& devices, std::string_view id) {
  auto it = std::ranges::find_if(devices, [&](const AudioDevice& d) { return d.id == id; });
  return it == devices.end() ? nullptr : &*it;
}

// Brings the engine's streams in line with the stored selection, but only while playing;
// paused and stopped engines keep their streams until the next start or resume. A failed
// start (an empty selection included) is dropped. Caller holds `devices` and `audio_manager`.
void follow_selection_while_playing(const std::vector<AudioDevice>& devices, AudioManager& engine) {
  if (engine.status() != PlaybackStatus::Playing) return;
  (void)engine.start_streams(selected_devices(devices));
}

}  // namespace

std::vector<AudioDevice> clone_device_list(const std::vector<AudioDevice>& devices) { return devices; }

std::expected<std::vector<AudioDevice>, AudioError> list_audio_devices(AppState& state) {
  // Enumeration talks to Windows and may be slow: no lock is held for it.
  auto enumerated = enumerate_output_devices(state.platform.core_audio, state.platform.policy_config);
  if (!enumerated) return std::unexpected(std::move(enumerated.error()));
  std::vector<AudioDevice> devices = *std::move(enumerated);

  {
    auto settings = state.settings.lock();
    apply_saved_selection(devices, settings->selected_device_ids);
    auto engine = state.audio_manager.lock();
    for (AudioDevice& device : devices) {
      device.is_active_streaming = engine->is_streaming(device.id);
      // Stored values as they are, without clamping.
      if (auto v = settings->device_volumes.find(device.id); v != settings->device_volumes.end()) {
        device.software_volume = v->second;
      }
      if (auto m = settings->device_mutes.find(device.id); m != settings->device_mutes.end()) {
        device.software_mute = m->second;
      }
      if (auto d = settings->device_delays.find(device.id); d != settings->device_delays.end()) {
        device.sync_delay_ms = d->second;
      }
    }
  }

  *state.devices.lock() = clone_device_list(devices);
  return devices;
}

std::expected<void, AudioError> select_output_device(AppState& state, std::string_view device_id) {
  auto devices = state.devices.lock();
  AudioDevice* device = find_device(*devices, device_id);
  if (device == nullptr) return std::unexpected(device_id_not_found(device_id));
  device->is_selected = true;

  auto settings = state.settings.lock();
  auto& ids = settings->selected_device_ids;
  if (std::ranges::find(ids, device_id) == ids.end()) {
    ids.emplace_back(device_id);
    save_app_settings_dropping_failure(*settings, state.platform);
  }

  auto engine = state.audio_manager.lock();
  follow_selection_while_playing(*devices, *engine);
  return {};
}

std::expected<void, AudioError> deselect_output_device(AppState& state, std::string_view device_id) {
  auto devices = state.devices.lock();
  if (AudioDevice* device = find_device(*devices, device_id)) {
    device->is_selected = false;
    device->is_active_streaming = false;
  }

  auto settings = state.settings.lock();
  std::erase(settings->selected_device_ids, device_id);
  // Saved even when the id was not there.
  save_app_settings_dropping_failure(*settings, state.platform);

  auto engine = state.audio_manager.lock();
  if (engine->status() == PlaybackStatus::Playing) (void)engine->drop_stream(device_id);
  return {};
}

std::expected<void, AudioError> select_all_devices(AppState& state) {
  auto devices = state.devices.lock();
  auto settings = state.settings.lock();
  auto& ids = settings->selected_device_ids;
  ids.clear();
  // Virtual devices keep their flag as it was, but never enter the saved selection.
  for (AudioDevice& device : *devices) {
    if (is_virtual_device(device)) continue;
    device.is_selected = true;
    ids.push_back(device.id);
  }
  save_app_settings_dropping_failure(*settings, state.platform);

  auto engine = state.audio_manager.lock();
  follow_selection_while_playing(*devices, *engine);
  return {};
}

std::expected<void, AudioError> deselect_all_devices(AppState& state) {
  auto devices = state.devices.lock();
  auto settings = state.settings.lock();
  settings->selected_device_ids.clear();
  for (AudioDevice& device : *devices) {
    device.is_selected = false;
    device.is_active_streaming = false;
  }
  save_app_settings_dropping_failure(*settings, state.platform);

  auto engine = state.audio_manager.lock();
  if (engine->status() == PlaybackStatus::Playing) (void)engine->stop_all();
  return {};
}

}  // namespace sonaquill
