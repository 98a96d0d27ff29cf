#pragma once

#include <expected>

#include "commands/app_settings.h"
#include "commands/settings_file.h"
#include "common/audio_error.h"
#include "platform/platform.h"

namespace sonaquill {

// Writes the record to settings.json through the platform's folders and files. The caller
// holds the `settings` lock for the whole call.
inline std::expected<void, AudioError> save_app_settings(const AppSettings& settings, Platform& platform) {
  return save_settings(settings, platform.known_folders, platform.file_system);
}

// The storing commands' save: a failure is dropped. The change stays in memory and the next
// successful save of any command writes it. The caller holds the `settings` lock.
inline void save_app_settings_dropping_failure(const AppSettings& settings, Platform& platform) {
  (void)save_app_settings(settings, platform);
}

}  // namespace sonaquill
