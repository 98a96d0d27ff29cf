#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "audio/audio_effect.h"
#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// The effect named by `name` after lower-casing, or AudioEffect::None. Never fails.
AudioEffect parse_audio_effect(std::string_view name);

// Bodies of the device tuning commands. Main thread; none fails once decoded.
std::expected<void, AudioError> set_device_volume(AppState& state, std::string_view device_id, float volume);
std::expected<void, AudioError> set_device_mute(AppState& state, std::string_view device_id, bool mute);
std::expected<void, AudioError> set_device_delay(AppState& state, std::string_view device_id, std::uint32_t delay_ms);
std::expected<void, AudioError> set_device_audio_effect(AppState& state, std::string_view device_id,
                                                        std::string_view effect);

}  // namespace sonaquill
