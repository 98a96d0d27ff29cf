#include "commands/playback_state.h"

#include <string_view>

#include "audio/audio_manager.h"
#include "common/json_writer.h"
#include "platform/clock.h"

namespace sonaquill {
namespace {

// Levels below this are noise floor, reported as silence.
constexpr float kLevelGate = 0.0012f;
// A capture that has delivered nothing for this long reports no level, whatever the level
// cell still holds (it keeps its last value across a pause or a closed capture).
constexpr std::uint64_t kHeartbeatTimeoutMs = 251;

std::string_view status_text(PlaybackStatus status) {
  switch (static_cast<std::uint8_t>(status)) {
    case 0:
      return "stopped";
    case 1:
      return "playing";
    default:
      return "paused";
  }
}

// The level as the page may show it: gated, and 0 once the capture's heartbeat is stale.
// Before the Unix epoch the clock says nothing about staleness and only the gate applies.
float reported_level(float level, std::uint64_t last_capture_ms, FileTime now) {
  if (level < kLevelGate) level = 0.0f;
  if (now < kUnixEpochFileTime) return level;
  const std::uint64_t now_ms = file_time_to_unix_ms(now);
  const std::uint64_t elapsed = now_ms >= last_capture_ms ? now_ms - last_capture_ms : 0;
  return elapsed >= kHeartbeatTimeoutMs ? 0.0f : level;
}

}  // namespace

PlaybackState AudioManager::playback_state() const {
  PlaybackState snapshot;
  for (const auto& [id, stream] : streams) {
    if (stream.cells->active.load()) ++snapshot.active_stream_count;
  }
  const FileTime now = clock_->now();
  const std::uint64_t last_ms = last_capture_ms->load();
  const float level = input_level->load();
  snapshot.status = status;
  snapshot.master_volume = master_volume;
  snapshot.master_mute = master_mute;
  snapshot.tone_type = tone_type;
  snapshot.capture_device = capture_device_name->get();
  snapshot.input_level = reported_level(level, last_ms, now);
  snapshot.sample_rate = 48000;
  snapshot.underrun_count = 0;
  return snapshot;
}

CommandReply reply_playback_state(std::expected<PlaybackState, AudioError> outcome) {
  if (!outcome) return std::unexpected(audio_error_to_reply(std::move(outcome.error())));
  const PlaybackState& s = *outcome;
  JsonWriter json(JsonStyle::Compact);
  json.begin_object();
  json.key("status").string(status_text(s.status));
  json.key("active_stream_count").u64(s.active_stream_count);
  json.key("master_volume").f32(s.master_volume);
  json.key("master_mute").boolean(s.master_mute);
  json.key("tone_type");
  write_tone_type_field(json, s.tone_type);
  json.key("sample_rate").u64(s.sample_rate);
  json.key("underrun_count").u64(s.underrun_count);
  json.key("input_level").f32(s.input_level);
  json.key("capture_device").string(s.capture_device);
  json.end_object();
  return json.take();
}

}  // namespace sonaquill
