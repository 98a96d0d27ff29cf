#include "commands/playback_commands.h"

#include <cmath>
#include <utility>
#include <vector>

#include "commands/settings_file.h"

namespace sonaquill {
namespace {

// Writes settings.json after a change the command keeps regardless: a failed save is
// dropped, the value stays in AppSettings and in the engine, and the reply is unchanged.
// Caller holds the settings lock.
void save_settings_dropping_failure(const AppSettings& settings, Platform& platform) {
  (void)save_settings(settings, platform.known_folders, platform.file_system);
}

}  // namespace

// Every body below declares its lock guards in lock order, so they are released in reverse
// when it returns, after the snapshot has been built.

std::expected<PlaybackState, AudioError> start_playback(AppState& state) {
  auto devices = state.devices.lock();
  std::vector<AudioDevice> chosen = selected_devices(*devices);
  if (chosen.empty()) {
    return std::unexpected(
        AudioError{AudioError::Validation, "No output devices selected. Please check at least one device."});
  }
  auto engine = state.audio_manager.lock();
  if (auto started = engine->start_streams(chosen); !started) return std::unexpected(std::move(started.error()));
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> pause_playback(AppState& state) {
  auto engine = state.audio_manager.lock();
  if (engine->capture) (void)engine->capture->pause();  // the capture stays open either way
  for (auto& [id, stream] : engine->streams) {
    (void)stream.pause();  // a stream that refuses keeps its active flag; the others go on
  }
  engine->status = PlaybackStatus::Paused;
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> resume_playback(AppState& state) {
  auto engine = state.audio_manager.lock();
  // Builds nothing: a capture closed while paused stays closed until the streams start again.
  if (engine->capture) (void)engine->capture->play();
  for (auto& [id, stream] : engine->streams) {
    (void)stream.start();  // a stream that cannot play stays as it is
  }
  engine->status = PlaybackStatus::Playing;
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> stop_playback(AppState& state) {
  auto engine = state.audio_manager.lock();
  (void)engine->stop_all();  // always succeeds
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> get_playback_state(AppState& state) {
  auto engine = state.audio_manager.lock();
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> set_master_volume(AppState& state, float volume) {
  // fmax/fmin rather than std::clamp, so that a NaN comes out as 0.0 instead of passing through.
  volume = std::fmin(std::fmax(volume, 0.0f), 1.0f);
  auto settings = state.settings.lock();
  auto engine = state.audio_manager.lock();
  engine->master_volume = volume;
  engine->apply_volumes();
  settings->master_volume = volume;
  save_settings_dropping_failure(*settings, state.platform);
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> set_master_mute(AppState& state, bool mute) {
  auto settings = state.settings.lock();
  auto engine = state.audio_manager.lock();
  engine->master_mute = mute;
  engine->apply_volumes();
  settings->master_mute = mute;
  save_settings_dropping_failure(*settings, state.platform);
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> set_tone_type(AppState& state, ToneType tone_type) {
  auto settings = state.settings.lock();
  auto engine = state.audio_manager.lock();
  engine->tone_type = tone_type;
  if (tone_type == ToneType::SystemLoopback) {
    if (engine->status == PlaybackStatus::Playing) engine->start_capture();
  } else {
    engine->capture.reset();  // waits for the capture's thread; status and outputs stay
  }
  settings->tone_type = tone_type;
  save_settings_dropping_failure(*settings, state.platform);
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> set_capture_device(AppState& state, std::optional<std::string> device_name) {
  auto engine = state.audio_manager.lock();
  engine->set_capture_device(std::move(device_name));  // the name is not stored in the settings
  return engine->playback_state();
}

}  // namespace sonaquill
