#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/mix_buffer.h"

namespace sonaquill {

// How an output keeps its distance behind the capture.
//
// Every output reads the ring one time (MixBuffer's target lag) behind where the writer is *now*:
// the newest frame's position plus the steady time since it was written, at the source rate.
// All outputs aim at that one point, so outputs with the same delay play the same frame at the
// same time, whatever their buffer sizes or when they are called, or how much their devices
// hold queued when they ask (a buffer asked for early plays sooner). The reader advances with
// its own device clock; the difference is measured on every buffer and smoothed. Once the
// smoothed error passes kCorrectAboveNs it is taken out by reading up to kMaxRateDeviation
// faster or slower (device clocks drift by far less), never by a jump; the threshold is low
// enough that two outputs on clocks drifting apart stay within a millisecond of each other.
// Below kSettleNs the reader goes back to whole frames at the nominal rate, so that while
// clocks agree the sound passes bit for bit, without interpolation. Only a lasting error
// beyond kJumpNs (a stall of the output, a capture that skipped or restarted) moves the reader
// at once.
inline constexpr std::int64_t kJumpNs = 15'000'000;
inline constexpr double kCorrectAboveNs = 300'000;
inline constexpr double kSettleNs = 200'000;
// 0.2 %: 3.5 cents of pitch, far below what ears notice, and still twice the drift of the
// worst device clocks.
inline constexpr double kMaxRateDeviation = 0.002;

// A buffer that reaches past the newest captured frame is cut short instead of padded with
// silence: the device plays on from its queue and the reader keeps its place until the
// capture comes, so a capture up to this late costs nothing. Every stream keeps more than
// this queued. Past it, the rest of the buffer is silence (a gap) and the reader moves on.
inline constexpr std::int64_t kHoldNs = 10'000'000;

// One output's place in the ring and its pacing state. Owned by the output's callback state
// and used only on the stream's thread.
struct ReaderPace {
  std::uint64_t read_pos = 0;  // ring position of the next frame to read
  double frac = 0.0;           // between read_pos and read_pos + 1
  bool anchored = false;       // false until the first buffer after the capture wrote
  double error_ns = 0.0;       // smoothed distance error: positive when the reader is late
  // The raw errors of the latest wake-ups; their median is what is smoothed, so that one late
  // wake-up of the output's thread or of the capture's does not move the reader.
  std::array<double, 5> recent_ns{};  // newest first
  std::size_t recent_count = 0;
  double ratio = 1.0;       // reading speed, relative to the nominal rate ratio
  bool correcting = false;  // reading faster or slower to take out the smoothed error
  int beyond = 0;           // buffers in a row whose error was beyond the jump threshold
  std::int64_t settle_until_ns = 0;
  std::int64_t last_call_ns = 0;
  // Source frames read since the first buffer of the current burst: the buffers one wake-up
  // fills back to back, which will play back to back.
  double burst_frames = 0.0;
  // How much sooner than usual the burst's first buffer plays (ns): the device held less queued.
  double burst_early_ns = 0.0;
  // A late capture: `held` while the last buffer was cut short (since hold_from_ns), then
  // `catching_up` for the rest of the wake-up that completes it. Meanwhile the device's queue
  // is lower by what the reader waited, so its distance is not measured; unless the episode
  // (since episode_from_ns) lasts long enough to mean the capture stopped.
  bool held = false;
  bool catching_up = false;
  // Before the current buffer: how far the reader stands ahead of the common distance (ns).
  double ahead_ns = 0.0;
  std::int64_t hold_from_ns = 0;
  std::int64_t episode_from_ns = 0;
};

// Output thread, ring lock held (`ring` is the locked view). Places the reader for a buffer of
// `buffer_ns` about to be read at `now_ns` (steady time), which plays `early_ns` sooner than a
// buffer asked for in the device's steady rhythm, and sets `pace.ratio` for it. Before the
// capture's first write the reader stays unanchored (the buffer then reads silence without
// moving).
void pace_reader(ReaderPace& pace, MixBuffer::Locked& ring, std::int64_t now_ns, double buffer_ns,
                 double early_ns = 0.0);

// Output thread: whether a buffer of `buffer_ns` that reaches past the capture at `now_ns` may
// be cut short, rather than finished with silence: the reader has settled, has waited less
// than kHoldNs, and is not ahead of the common distance by more than this buffer (a device
// asking for more than the distance holds is not waiting for a late capture: its queue ran
// low, and waiting would only move the reader up to the capture and keep it there).
bool may_hold(const ReaderPace& pace, std::int64_t now_ns, double buffer_ns);

// Output thread, after the read: records that `source_frames` were read at `now_ns`, and
// whether the buffer was cut short.
void note_read(ReaderPace& pace, std::int64_t now_ns, double source_frames, bool cut_short = false);

}  // namespace sonaquill
