/*
 * Turns command outcomes into CommandReply values. Every reply passes an error through
 * audio_error_to_reply as the rejection. Success is serialised with JsonWriter in a fixed member
 * order, and optional members become JSON null when unset.
 */
#include "commands/command_replies.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json_writer.h"

namespace sonaquill {
namespace {

// Switches on the enum's underlying byte: 0 gives "stopped", 1 gives "playing", and every other
// value gives "paused".
std::string_view status_text(PlaybackStatus status) {
  switch (static_cast<std::uint8_t>(status)) {
    case 0: return "stopped";
    case 1: return "playing";
    default: return "paused";
  }
}

// Writes null when the optional is empty; otherwise it hands the value to `write`, which must emit
// exactly one JSON value into the same writer.
template <typename T, typename Write>
void optional_value(JsonWriter& w, const std::optional<T>& value, Write write) {
  if (value) {
    write(*value);
  } else {
    w.null();
  }
}

}  // namespace

CommandReply reply_unit(std::expected<void, AudioError> outcome) {
  // The error path is identical in every reply_ function: the AudioError becomes the rejection and
  // no JSON is built.
  if (!outcome) return std::unexpected(audio_error_to_reply(outcome.error()));
  return reply_null();
}

CommandReply reply_playback_state(std::expected<PlaybackState, AudioError> outcome) {
  if (!outcome) return std::unexpected(audio_error_to_reply(outcome.error()));
  const PlaybackState& s = *outcome;
  JsonWriter json(JsonStyle::Compact);
  json.begin_object();
  json.key("status").string(status_text(s.status));
  json.key("active_stream_count").u64(s.active_stream_count);
  json.key("master_volume").f32(s.master_volume);
  json.key("master_mute").boolean(s.master_mute);
  json.key("tone_type");
  write_tone_type_field(json, s.tone_type);
  // Integer members, whatever their stored width, are written through u64.
  json.key("sample_rate").u64(s.sample_rate);
  json.key("underrun_count").u64(s.underrun_count);
  json.key("input_level").f32(s.input_level);
  json.key("capture_device").string(s.capture_device);
  json.end_object();
  return json.take();
}

std::string device_list_json(const std::vector<AudioDevice>& devices) {
  JsonWriter w;
  w.begin_array();
  for (const AudioDevice& d : devices) {
    w.begin_object();
    w.key("id").string(d.id);
    w.key("name").string(d.name);
    w.key("device_type").string(device_type_word(d.device_type));
    w.key("is_default").boolean(d.is_default);
    w.key("is_default_comm").boolean(d.is_default_comm);
    w.key("state").string(device_state_word(d.state));
    w.key("is_selected").boolean(d.is_selected);
    w.key("software_volume").f32(d.software_volume);
    w.key("software_mute").boolean(d.software_mute);
    w.key("system_volume");
    optional_value(w, d.system_volume, [&](float v) { w.f32(v); });
    w.key("system_mute");
    optional_value(w, d.system_mute, [&](bool v) { w.boolean(v); });
    w.key("sample_rate");
    // The sample rate and channel count are widened to 64 bits for the writer, and each is null
    // when unknown.
    optional_value(w, d.sample_rate, [&](std::uint32_t v) { w.u64(v); });
    w.key("channels");
    optional_value(w, d.channels, [&](std::uint16_t v) { w.u64(v); });
    w.key("sync_delay_ms").u64(d.sync_delay_ms);
    w.key("is_active_streaming").boolean(d.is_active_streaming);
    w.key("error_message");
    optional_value(w, d.error_message, [&](const std::string& v) { w.string(v); });
    w.end_object();
  }
  w.end_array();
  return w.take();
}

CommandReply reply_device_list(std::expected<std::vector<AudioDevice>, AudioError> outcome) {
  if (!outcome) return std::unexpected(audio_error_to_reply(outcome.error()));
  // The list is returned as written by device_list_json, so an empty success gives "[]".
  return device_list_json(*outcome);
}

CommandReply reply_settings(std::expected<AppSettings, AudioError> outcome) {
  if (!outcome) return std::unexpected(audio_error_to_reply(outcome.error()));
  return settings_json(*outcome, JsonStyle::Compact);
}

}  // namespace sonaquill
