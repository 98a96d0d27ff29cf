#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/playback_state.h"
#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// Bodies of the playback commands. Main thread; each takes the AppState parts it needs in the
// lock order and replies with a fresh snapshot.
std::expected<PlaybackState, AudioError> start_playback(AppState& state);
std::expected<PlaybackState, AudioError> pause_playback(AppState& state);
std::expected<PlaybackState, AudioError> resume_playback(AppState& state);
std::expected<PlaybackState, AudioError> stop_playback(AppState& state);
std::expected<PlaybackState, AudioError> get_playback_state(AppState& state);
std::expected<PlaybackState, AudioError> set_master_volume(AppState& state, float volume);
std::expected<PlaybackState, AudioError> set_master_mute(AppState& state, bool mute);
std::expected<PlaybackState, AudioError> set_tone_type(AppState& state, ToneType tone_type);
std::expected<PlaybackState, AudioError> set_capture_device(AppState& state, std::optional<std::string> device_name);

}  // namespace sonaquill
