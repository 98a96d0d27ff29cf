#include "commands/playback_commands.h"

#include <utility>
#include <vector>

#include "commands/settings_save.h"
#include "common/unit_range.h"

namespace sonaquill {

// Every body below declares its lock guards in lock order, so they are released in reverse
// when it returns, after the snapshot has been built.

namespace {

// The storing bodies: one change to the engine and the settings record under both locks, the
// save (a failure is dropped: the value stays in memory for the next save), the snapshot.
template <typename Change>
std::expected<PlaybackState, AudioError> store_and_reply(AppState& state, Change&& change) {
  auto settings = state.settings.lock();
  auto engine = state.audio_manager.lock();
  change(*engine, *settings);
  save_app_settings_dropping_failure(*settings, state.platform);
  return engine->playback_state();
}

}  // namespace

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
  engine->pause();
  return engine->playback_state();
}

std::expected<PlaybackState, AudioError> resume_playback(AppState& state) {
  auto engine = state.audio_manager.lock();
  engine->resume();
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
  volume = clamp_unit(volume);
  return store_and_reply(state, [volume](AudioManager& engine, AppSettings& settings) {
    engine.set_master_volume(volume);
    settings.master_volume = volume;
  });
}

std::expected<PlaybackState, AudioError> set_master_mute(AppState& state, bool mute) {
  return store_and_reply(state, [mute](AudioManager& engine, AppSettings& settings) {
    engine.set_master_mute(mute);
    settings.master_mute = mute;
  });
}

std::expected<PlaybackState, AudioError> set_tone_type(AppState& state, ToneType tone_type) {
  return store_and_reply(state, [tone_type](AudioManager& engine, AppSettings& settings) {
    engine.set_tone_type(tone_type);
    settings.tone_type = tone_type;
  });
}

std::expected<PlaybackState, AudioError> set_capture_device(AppState& state, std::optional<std::string> device_name) {
  auto engine = state.audio_manager.lock();
  engine->set_capture_device(std::move(device_name));  // the name is not stored in the settings
  return engine->playback_state();
}

}  // namespace sonaquill
