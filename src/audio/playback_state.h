#pragma once

#include <cstdint>
#include <string>

#include "audio/playback_status.h"
#include "common/tone_type.h"

namespace sonaquill {

// The engine snapshot the playback commands and routing activation reply with. Members in
// the order of the reply's JSON.
struct PlaybackState {
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::uint64_t active_stream_count = 0;
  float master_volume = 1.0f;
  bool master_mute = false;
  ToneType tone_type = ToneType::SystemLoopback;
  std::uint32_t sample_rate = 48000;
  // Over the streams the engine holds now: times their devices ran out of sound, and buffers
  // that reached past the newest captured frame (a late capture).
  std::uint64_t underrun_count = 0;
  float input_level = 0.0f;
  std::string capture_device;

  friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

}  // namespace sonaquill
