#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/guarded.h"

namespace sonaquill {

// The capture ring: 2 s of interleaved stereo 32-bit float frames, written by the one
// capture callback and read by every output stream at its own position and rate.
//
// Locking: the ring is reachable only through lock(), whose view holds the ring's lock for as
// long as it lives. Audio threads take it around one whole write_frames or read_resampled
// call (`mix->lock().write_frames(...)`); nothing else is locked while it is held.
class MixBuffer {
  struct Ring {
    explicit Ring(std::uint32_t rate);
    std::vector<float> samples;
    std::uint64_t write_pos = 0;
    std::uint32_t source_rate;
  };

 public:
  static constexpr std::size_t kFrames = 96000;
  static constexpr std::uint32_t kDefaultSourceRate = 48000;
  // A reader lagging further than one second of the source (at most half the ring) jumps back
  // to source_rate / 50 frames behind: 48000 and 960 frames at 48000 Hz.
  static constexpr std::uint64_t kMaxLagFrames = kFrames / 2;

  // The ring while its lock is held; the lock is released when the view is destroyed.
  class Locked {
   public:
    // Capture thread. Appends the whole frames of `samples` (interleaved, `channels` per
    // frame): mono goes to both sides, channels beyond the second are dropped.
    void write_frames(std::span<const float> samples, std::size_t channels);

    // Output thread. Fills the whole frames of `out` (interleaved, `out_channels` per frame)
    // at `out_rate` Hz by linear interpolation from the reader's position (`read_pos`,
    // `frac`), which is advanced in place. Frames with nothing ahead of the reader are silence.
    void read_resampled(std::span<float> out, std::uint32_t out_rate, std::size_t out_channels, std::uint64_t& read_pos,
                        double& frac) const;

    // Capture thread. The rate (Hz) of the frames written from now on: the capture's own,
    // which readers resample from. 0 is ignored.
    void set_source_rate(std::uint32_t rate);

    // Frames ever written; the next frame goes to slot write_pos() % kFrames.
    std::uint64_t write_pos() const { return ring_->write_pos; }
    std::uint32_t source_rate() const { return ring_->source_rate; }
    // How far behind the writer a reader may fall before it resynchronises.
    std::uint64_t max_lag_frames() const { return std::min<std::uint64_t>(ring_->source_rate, kMaxLagFrames); }
    // Slot k holds left at 2k and right at 2k + 1.
    std::span<const float> samples() const { return ring_->samples; }

   private:
    friend class MixBuffer;
    explicit Locked(Guarded<Ring>::Access ring) : ring_(std::move(ring)) {}
    Guarded<Ring>::Access ring_;
  };

  explicit MixBuffer(std::uint32_t source_rate = kDefaultSourceRate);

  // Any thread; blocks until the ring's lock is free. Allocates nothing.
  Locked lock() { return Locked(ring_.lock()); }

 private:
  Guarded<Ring> ring_;
};

}  // namespace sonaquill
