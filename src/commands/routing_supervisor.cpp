#include "commands/routing_supervisor.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/routing.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_classification.h"
#include "endpoints/endpoint_enumeration.h"

namespace sonaquill {
namespace {

constexpr FileTime file_time_ticks(std::chrono::nanoseconds duration) {
  return static_cast<FileTime>(duration.count() / 100);
}

// The device to hand the default to: a selected real device, else the first real one.
const AudioDevice* real_device(const std::vector<AudioDevice>& listed, const std::vector<std::string>& selected_ids) {
  auto real = [](const AudioDevice& d) { return !is_virtual_device(d); };
  auto pick = std::ranges::find_if(listed, [&](const AudioDevice& d) {
    return real(d) && std::ranges::find(selected_ids, d.id) != selected_ids.end();
  });
  if (pick == listed.end()) pick = std::ranges::find_if(listed, real);
  return pick == listed.end() ? nullptr : &*pick;
}

}  // namespace

void RoutingSupervisor::check() {
  if (!routed_) {
    routed_ = route_to_virtual_speaker(state_, startup_routing_rules(pages_)).has_value();
    return;
  }

  AudioManager::Recovery recovery;
  std::uint64_t playing = 0;
  std::vector<std::string> selected_ids;
  {
    auto devices = state_.devices.lock();
    auto settings = state_.settings.lock();
    auto engine = state_.audio_manager.lock();
    if (engine->status() != PlaybackStatus::Playing) {
      silent_since_.reset();
      return;
    }
    std::vector<AudioDevice> selected = selected_devices(*devices);
    recovery = engine->recover(selected, settings->auto_reconnect);
    playing = engine->playback_state().active_stream_count;
    for (AudioDevice& d : selected) selected_ids.push_back(std::move(d.id));
  }
  bool changed = recovery.rebuilt > 0 || recovery.capture_restarted;
  // The server (or the speaker) came back: the speaker was likely not the default meanwhile.
  if (recovery.capture_restarted) speaker_wanted_ = true;

  const bool silent = playing == 0;
  if (silent || speaker_wanted_) {
    Platform& platform = state_.platform;
    // Slow (it reads every endpoint): only when the default may have to change.
    auto listed = enumerate_output_devices(platform.core_audio, platform.policy_config);
    const AudioDevice* speaker = listed ? find_virtual_speaker(*listed) : nullptr;
    if (!listed) {
      // The server is away: nothing to decide until it answers.
    } else if (!silent) {
      silent_since_.reset();
      if (speaker && !speaker->is_default) {
        // A failure is tried again at the next check.
        if (set_default_endpoint(platform.policy_config, speaker->id)) {
          speaker_wanted_ = false;
          changed = true;
        }
      } else if (speaker) {
        speaker_wanted_ = false;
      }
    } else if (speaker && speaker->is_default) {
      const FileTime now = platform.clock.now();
      if (!silent_since_ || now < *silent_since_) {
        silent_since_ = now;
      } else if (now - *silent_since_ >= file_time_ticks(kSilenceBeforeHandBack)) {
        silent_since_.reset();
        const AudioDevice* real = real_device(*listed, selected_ids);
        // Without a real device there is nobody to hand the sound to; a failure is tried again.
        if (real && set_default_endpoint(platform.policy_config, real->id)) {
          speaker_wanted_ = true;
          changed = true;
        }
      }
    } else {
      silent_since_.reset();
    }
  } else {
    silent_since_.reset();
  }

  // Dropped: a page that misses it still polls the playback state.
  if (changed) (void)pages_.emit(kDeviceStateChangedEvent, "null");
}

}  // namespace sonaquill
