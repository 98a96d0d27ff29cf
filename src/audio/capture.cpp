/*
 * Turns each loopback packet into a heartbeat stamp, a gated RMS level and frames appended to the
 * shared mix ring; 16-bit packets are first scaled into floats held in the state's scratch vector.
 */
#include "audio/capture.h"

#include <algorithm>
#include <cmath>

namespace sonaquill {
namespace {

void capture_buffer(CaptureCallbackState& state, std::span<const float> samples) {
  state.input_level->store(gated_level(samples));
  const std::int64_t now = state.clock->steady_ns();
  auto ring = state.mix->lock();
  // The rate is set on every write, so a capture built at another rate retargets the readers from
  // its first packet on.
  ring.set_source_rate(state.sample_rate);
  ring.write_frames(samples, state.channels, now);
}

}  // namespace

float reported_input_level(float level, std::uint64_t last_capture_ms, FileTime now) {
  if (level < kLevelGate) level = 0.0f;
  if (now < kUnixEpochFileTime) return level;
  const std::uint64_t now_ms = file_time_to_unix_ms(now);
  // A heartbeat later than now, as when the clock steps back, counts as fresh; e.g. last 1000 ms
  // and now 1251 ms give 251, so 0 is reported.
  const std::uint64_t elapsed = now_ms >= last_capture_ms ? now_ms - last_capture_ms : 0;
  return elapsed >= kHeartbeatTimeoutMs ? 0.0f : level;
}

float gated_level(std::span<const float> samples) {
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  // The max(…, 1) turns an empty buffer into 0/1 instead of a division by zero; e.g. {0.001,
  // -0.001} gives RMS 0.001, under the gate, so 0.
  float r = std::sqrt(sum / static_cast<float>(std::max<std::size_t>(samples.size(), 1)));
  return r < kLevelGate ? 0.0f : r;
}

void on_capture_f32(CaptureCallbackState& state, std::span<const float> buffer) {
  state.last_capture_ms->store(file_time_to_unix_ms(state.clock->now()));
  capture_buffer(state, buffer);
}

void on_capture_i16(CaptureCallbackState& state, std::span<const std::int16_t> buffer) {
  state.last_capture_ms->store(file_time_to_unix_ms(state.clock->now()));
  if (state.scratch.size() < buffer.size()) state.scratch.resize(buffer.size());
  std::span<float> samples(state.scratch.data(), buffer.size());
  // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
  std::ranges::transform(buffer, samples.begin(), [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
  capture_buffer(state, samples);
}

void on_capture_stream_error(const AudioStreamError&) {
  // Dropped on purpose: a dead capture only leaves the outputs silent.
}

}  // namespace sonaquill
