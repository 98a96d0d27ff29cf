#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/playback_state.h"
#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// The first device, in list order, that is the virtual speaker: virtual by type or by name,
// and never a 16-channel endpoint. Any thread.
const AudioDevice* find_virtual_speaker(const std::vector<AudioDevice>& devices);

// The endpoint's key name under the MMDevices render key: the braced GUID at the end of the id.
std::optional<std::string> endpoint_registry_subkey(std::string_view endpoint_id);

// Body of activate_sonaquill_routing. Main thread; takes devices, devices, audio_manager one
// at a time.
std::expected<PlaybackState, AudioError> activate_sonaquill_routing(AppState& state);

}  // namespace sonaquill
