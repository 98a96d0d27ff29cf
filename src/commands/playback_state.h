#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "audio/playback_status.h"
#include "commands/audio_error.h"
#include "commands/command_reply.h"
#include "commands/tone_type.h"

namespace sonaquill {

// The engine snapshot the playback commands and routing activation reply with. Members in
// JSON order.
struct PlaybackState {
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::uint64_t active_stream_count = 0;
  float master_volume = 1.0f;
  bool master_mute = false;
  ToneType tone_type = ToneType::SystemLoopback;
  std::uint32_t sample_rate = 48000;
  std::uint64_t underrun_count = 0;
  float input_level = 0.0f;
  std::string capture_device;

  friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

// A playback command's answer: the snapshot as one compact JSON object, or the error text.
CommandReply reply_playback_state(std::expected<PlaybackState, AudioError> outcome);

}  // namespace sonaquill
