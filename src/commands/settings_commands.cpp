#include "commands/settings_commands.h"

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
    if (auto saved = save_app_settings(*settings, state.platform); !saved)
      return std::unexpected(std::move(saved.error()));
  }

  // Only the master values and the tone reach the engine (the master volume clamped); the
  // selection and the per-device values are stored only, and reach the device list at its
  // next reading.
  auto engine = state.audio_manager.lock();
  engine->set_master_volume(new_settings.master_volume);
  engine->set_master_mute(new_settings.master_mute);
  engine->set_tone_type(new_settings.tone_type);
  // The reply carries the record as given: its master volume unclamped.
  return new_settings;
}

}  // namespace sonaquill
