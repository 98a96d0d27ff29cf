#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonaquill {

// The effect stage of one output stream: four fixed filter or tap networks (AudioEffect
// codes 1..4) on channels 0 and 1, in place. Owned by the stream's data callback and used
// only on its thread; the effect cell is shared with the stream record and written by
// commands. Filter states and histories carry over when the effect changes.
struct EffectState {
  static constexpr std::size_t kHistoryLen = 4800;  // 100 ms at 48000 Hz

  explicit EffectState(std::shared_ptr<const std::atomic<std::uint32_t>> effect_cell);

  // Stream thread, no lock. `samples` holds whole frames of `channels` values.
  void apply(std::span<float> samples, std::size_t channels);

  std::vector<float> history_left;   // channel 0, written only by spatial 3D and concert hall
  std::vector<float> history_right;  // channel 1
  std::shared_ptr<const std::atomic<std::uint32_t>> effect;
  std::size_t position = 0;  // slot of both histories written next
  float s0 = 0.0f;           // first low-pass, channel 0 (bass boost, vocal clarity stage 1)
  float s1 = 0.0f;           // first low-pass, channel 1
  float s2 = 0.0f;           // vocal clarity stage 2, channel 0
  float s3 = 0.0f;           // vocal clarity stage 2, channel 1
};

}  // namespace sonaquill
