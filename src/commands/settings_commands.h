#pragma once

#include <expected>

#include "commands/app_settings.h"
#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// Bodies of get_settings and update_settings. Main thread; never hold two parts at once.
std::expected<AppSettings, AudioError> get_settings(AppState& state);
std::expected<AppSettings, AudioError> update_settings(AppState& state, AppSettings new_settings);

}  // namespace sonaquill
