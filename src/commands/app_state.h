#pragma once

#include <vector>

#include "audio/audio_manager.h"
#include "commands/app_settings.h"
#include "common/guarded.h"
#include "endpoints/audio_device.h"
#include "platform/platform.h"

namespace sonaquill {

// The application's one managed state. Three parts, each behind its own lock. A body that
// holds more than one takes them in the order devices, settings, audio_manager and releases
// them in reverse; a routing pass never holds two at once, a routing thread's later checks
// hold all three in that order. Audio threads never
// take any of these locks.
struct AppState {
  AppState(Platform& platform, AppSettings settings, float master_volume, bool master_mute, ToneType tone_type)
      : platform(platform),
        settings(std::move(settings)),
        audio_manager(platform.audio_io, platform.clock, master_volume, master_mute, tone_type) {}

  Platform& platform;  // not a lock-protected part: the ports are thread-safe themselves
  Guarded<std::vector<AudioDevice>> devices;
  Guarded<AppSettings> settings;
  Guarded<AudioManager> audio_manager;
};

}  // namespace sonaquill
