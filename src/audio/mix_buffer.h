#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace sonaquill {

// The capture ring: 2 s of interleaved stereo 32-bit float frames, written by the one
// capture callback and read by every output stream at its own position and rate.
//
// Locking: every field is guarded by mutex(). Only audio threads take it, each around one
// whole write_frames or read_resampled call; nothing else is locked while it is held.
class MixBuffer {
 public:
  static constexpr std::size_t kFrames = 96000;
  static constexpr std::uint32_t kDefaultSourceRate = 48000;
  // A reader lagging further than one second of the source (at most half the ring) jumps back
  // to source_rate / 50 frames behind: 48000 and 960 frames at 48000 Hz.
  static constexpr std::uint64_t kMaxLagFrames = kFrames / 2;

  explicit MixBuffer(std::uint32_t source_rate = kDefaultSourceRate);

  std::mutex& mutex() const { return mutex_; }

  // Capture thread, mutex() held. Appends the whole frames of `samples` (interleaved,
  // `channels` per frame): mono goes to both sides, channels beyond the second are dropped.
  void write_frames(std::span<const float> samples, std::size_t channels);

  // Output thread, mutex() held. Fills the whole frames of `out` (interleaved,
  // `out_channels` per frame) at `out_rate` Hz by linear interpolation from the reader's
  // position (`read_pos`, `frac`), which is advanced in place. Frames with nothing ahead of
  // the reader are silence.
  void read_resampled(std::span<float> out, std::uint32_t out_rate, std::size_t out_channels,
                      std::uint64_t& read_pos, double& frac) const;

  // Capture thread, mutex() held. The rate (Hz) of the frames written from now on: the
  // capture's own, which readers resample from. 0 is ignored.
  void set_source_rate(std::uint32_t rate);

  // Frames ever written; the next frame goes to slot write_pos() % kFrames. mutex() held.
  std::uint64_t write_pos() const { return write_pos_; }
  std::uint32_t source_rate() const { return source_rate_; }
  // How far behind the writer a reader may fall before it resynchronises. mutex() held.
  std::uint64_t max_lag_frames() const { return std::min<std::uint64_t>(source_rate_, kMaxLagFrames); }
  // Slot k holds left at 2k and right at 2k + 1. mutex() held.
  std::span<const float> samples() const { return samples_; }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::uint64_t write_pos_ = 0;
  std::uint32_t source_rate_;
};

}  // namespace sonaquill
