#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "audio/mix_buffer.h"
#include "audio/stream_cells.h"
#include "platform/audio_stream_error.h"
#include "platform/clock.h"

namespace sonaquill {

// The capture endpoint name the engine starts with: choose by keyword, then the default.
inline constexpr std::string_view kAutoCaptureDeviceName = "Auto (Virtual Speakers)";

// Levels below this are the noise floor, stored and reported as silence.
inline constexpr float kLevelGate = 0.0012f;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Working state of the loopback capture's data callback, owned by that callback and used
// only on the capture's thread. The two cells are shared with the engine, which reads them
// for the playback state.
struct CaptureCallbackState {
  std::shared_ptr<std::atomic<std::uint64_t>> last_capture_ms;  // ms since 1970-01-01 UTC
  std::shared_ptr<AtomicF32> input_level;                       // RMS of the last buffer, gated
  std::shared_ptr<MixBuffer> mix;
  std::size_t channels = 2;  // the capture's channel count
  // The capture's rate (Hz): each write makes it the ring's source rate, so readers step
  // through the ring at the rate the sound was captured at.
  std::uint32_t sample_rate = MixBuffer::kDefaultSourceRate;
  Clock* clock = nullptr;      // outlives the capture stream
  std::vector<float> scratch;  // 16-bit captures: the packet as floats; grows, never shrinks
};

// A capture that has delivered nothing for this long reports no level.
inline constexpr std::uint64_t kHeartbeatTimeoutMs = 251;

// The level as the page may show it: the level cell gated at kLevelGate, and 0 once the
// capture's heartbeat (`last_capture_ms`) is kHeartbeatTimeoutMs old at `now`, whatever the
// cell still holds (it keeps its last value across a pause or a closed capture). Before the
// Unix epoch the clock says nothing about staleness and only the gate applies. Any thread.
float reported_input_level(float level, std::uint64_t last_capture_ms, FileTime now);

// RMS of a buffer in 32-bit float, summed in buffer order; 0.0 below kLevelGate.
float gated_level(std::span<const float> samples);

// Data callbacks of a 32-bit float and a 16-bit loopback capture; capture thread. Stamp the
// heartbeat, store the level, then append the buffer to the ring under the ring's lock (the
// only lock taken). The float variant allocates nothing; the 16-bit one only when a packet
// is longer than any before.
void on_capture_f32(CaptureCallbackState& state, std::span<const float> buffer);
void on_capture_i16(CaptureCallbackState& state, std::span<const std::int16_t> buffer);

// Error callback of the capture; capture thread. The failure is dropped: the dead stream
// stays recorded in the engine and the cells keep their last values.
void on_capture_stream_error(const AudioStreamError& error);

}  // namespace sonaquill
