#include "commands/device_tuning_commands.h"

#include <algorithm>
#include <array>
#include <string>

#include "audio/device_stream.h"
#include "commands/settings_save.h"
#include "common/text.h"
#include "common/unit_range.h"

namespace sonaquill {
namespace {

struct EffectName {
  std::string_view name;
  AudioEffect effect;
};

constexpr std::array<EffectName, 11> kEffectNames = {{
    {"spatial_3d", AudioEffect::Spatial3d},
    {"spatial", AudioEffect::Spatial3d},
    {"3d", AudioEffect::Spatial3d},
    {"bass_boost", AudioEffect::BassBoost},
    {"bass", AudioEffect::BassBoost},
    {"concert_hall", AudioEffect::ConcertHall},
    {"concert", AudioEffect::ConcertHall},
    {"reverb", AudioEffect::ConcertHall},
    {"vocal_clarity", AudioEffect::VocalClarity},
    {"vocal", AudioEffect::VocalClarity},
    {"voice", AudioEffect::VocalClarity},
}};

// The first record with the id, byte for byte, gets the value; an unknown id changes nothing.
template <typename F>
void update_record(AppState& state, std::string_view device_id, F&& change) {
  auto devices = state.devices.lock();
  auto it = std::ranges::find_if(*devices, [&](const AudioDevice& d) { return d.id == device_id; });
  if (it != devices->end()) change(*it);
}

// Applies the change to the settings record and saves it; a failed save is dropped.
template <typename F>
void store_setting(AppState& state, F&& change) {
  auto settings = state.settings.lock();
  change(*settings);
  save_app_settings_dropping_failure(*settings, state.platform);
}

}  // namespace

AudioEffect parse_audio_effect(std::string_view name) {
  std::string lower = lowercase_text(name);
  for (const EffectName& entry : kEffectNames) {
    if (entry.name == lower) return entry.effect;
  }
  return AudioEffect::None;
}

// The three storing commands hold one AppState part at a time: devices, then audio_manager,
// then settings. The value is limited once, as the engine limits it, and that one value goes
// to all three.

std::expected<void, AudioError> set_device_volume(AppState& state, std::string_view device_id, float volume) {
  const float v = clamp_unit(volume);
  update_record(state, device_id, [&](AudioDevice& d) { d.software_volume = v; });
  state.audio_manager.lock()->set_device_volume(device_id, v);
  store_setting(state, [&](AppSettings& s) { s.device_volumes.insert_or_assign(std::string(device_id), v); });
  return {};
}

std::expected<void, AudioError> set_device_mute(AppState& state, std::string_view device_id, bool mute) {
  update_record(state, device_id, [&](AudioDevice& d) { d.software_mute = mute; });
  state.audio_manager.lock()->set_device_mute(device_id, mute);
  store_setting(state, [&](AppSettings& s) { s.device_mutes.insert_or_assign(std::string(device_id), mute); });
  return {};
}

std::expected<void, AudioError> set_device_delay(AppState& state, std::string_view device_id, std::uint32_t delay_ms) {
  const std::uint32_t d = limit_delay_ms(delay_ms);
  update_record(state, device_id, [&](AudioDevice& record) { record.sync_delay_ms = d; });
  state.audio_manager.lock()->set_device_delay(device_id, d);
  store_setting(state, [&](AppSettings& s) { s.device_delays.insert_or_assign(std::string(device_id), d); });
  return {};
}

std::expected<void, AudioError> set_device_audio_effect(AppState& state, std::string_view device_id,
                                                        std::string_view effect) {
  // The effect lives in the engine alone: no record, no settings, no save.
  state.audio_manager.lock()->set_device_effect(device_id, parse_audio_effect(effect));
  return {};
}

}  // namespace sonaquill
