#pragma once

#include <expected>
#include <string_view>

#include "common/audio_error.h"
#include "platform/platform.h"

namespace sonaquill {

// Bodies of the system commands. Main thread; no AppState, no lock, never wait for a child.
std::expected<void, AudioError> set_default_output_device(Platform& platform, std::string_view device_id);
std::expected<void, AudioError> open_windows_sound_settings(Platform& platform);
std::expected<void, AudioError> configure_virtual_speaker_name(Platform& platform);
std::expected<void, AudioError> install_virtual_speaker_driver(Platform& platform);

}  // namespace sonaquill
