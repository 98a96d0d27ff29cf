#include "commands/settings_commands.h"

#include <algorithm>

#include "commands/settings_save.h"

namespace sonaquill {

std::expected<AppSettings, AudioError> get_settings(AppState& state) {
  auto settings = state.settings.lock();
  return clone_app_settings(*settings);
}

std::expected<AppSettings, AudioError> update_settings(AppState& state, AppSettings new_settings) {
  {
    auto settings = state.settings.lock();
    *settings = clone_app_settings(new_settings);
    // A failed save is reported; the new record stays in memory and the engine keeps its
    // previous master values, tone and capture.
    if (auto saved = save_app_settings(*settings, state.platform); !saved) return std::unexpected(std::move(saved.error()));
  }

  // Only the master values and the tone reach the engine; the selection and the per-device
  // values are stored only, and reach the device list at its next reading.
  auto engine = state.audio_manager.lock();
  float master = new_settings.master_volume;
  engine->master_volume = master >= 0.0f ? std::min(master, 1.0f) : 0.0f;  // NaN counts as below
  engine->apply_volumes();
  engine->master_mute = new_settings.master_mute;
  engine->apply_volumes();
  engine->tone_type = new_settings.tone_type;
  if (new_settings.tone_type == ToneType::SystemLoopback) {
    if (engine->status == PlaybackStatus::Playing) engine->start_capture();
  } else {
    // Tones have no sound source: close the capture (waits for its thread); the status and
    // the output streams stay, playing silence.
    engine->capture.reset();
  }
  // The reply carries the record as given: its master volume unclamped.
  return new_settings;
}

}  // namespace sonaquill
