#pragma once

#include <expected>
#include <string_view>

#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// Body of test_output_device. Main thread; holds devices then audio_manager until it
// returns. Plays the device for 2.5 s on a stream of its own, stopped by a detached thread.
std::expected<void, AudioError> test_output_device(AppState& state, std::string_view device_id);

}  // namespace sonaquill
