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
// Positions count frames ever written. Besides the frames, the ring keeps when the newest one
// arrived (steady time), so that a reader can tell where the writer is now, between writes;
// see reader_pace.h, which keeps every output at one distance behind that point.
//
// Locking: the ring is reachable only through lock(), whose view holds the ring's lock for as
// long as it lives. Audio threads take it around one whole write_frames or read_resampled
// call (`mix->lock().write_frames(...)`); nothing else is locked while it is held.
class MixBuffer {
  struct Ring {
    explicit Ring(std::uint32_t rate);
    std::vector<float> samples;
    std::uint64_t write_pos = 0;
    // Frames before this position belong to an earlier run of the capture and read as silence.
    std::uint64_t valid_from = 0;
    std::int64_t write_time_ns = 0;  // steady time of the last write; meaningful once write_pos > 0
    double write_ns = 0.0;           // typical length of a write (smoothed; one long write barely moves it)
    std::uint32_t writes = 0;        // counted up to the smoothing's length
    double read_ns = 0.0;            // the longest reader buffer of late (decays slowly)
    std::uint32_t source_rate;
  };

 public:
  static constexpr std::size_t kFrames = 96000;
  static constexpr std::uint32_t kDefaultSourceRate = 48000;
  // A capture silent for longer than this has stopped: what it wrote before is not played
  // after its next write.
  static constexpr std::int64_t kStaleWriteNs = 250'000'000;
  // The readers' distance behind the writer: one write and one reader buffer, plus room for
  // the threads' wake-up jitter; never less than the minimum.
  static constexpr double kLagMarginNs = 5e6;
  static constexpr double kMinTargetLagNs = 15e6;

  // The ring while its lock is held; the lock is released when the view is destroyed.
  class Locked {
   public:
    // Capture thread. Appends the whole frames of `samples` (interleaved, `channels` per
    // frame): mono goes to both sides, channels beyond the second are dropped. `now_ns` is
    // the steady time of the write (Clock::steady_ns).
    void write_frames(std::span<const float> samples, std::size_t channels, std::int64_t now_ns = 0);

    // Output thread. Fills the whole frames of `out` (interleaved, `out_channels` per frame)
    // at `out_rate` Hz by linear interpolation from the reader's position (`read_pos`,
    // `frac`), advancing it by `ratio` × source rate / out_rate frames per output frame. A
    // position not written yet, or written by an earlier run of the capture, reads as
    // silence and is passed all the same: a late capture costs a gap, never lasting latency.
    // Returns how many output frames were silence because the capture had not written them.
    std::size_t read_resampled(std::span<float> out, std::uint32_t out_rate, std::size_t out_channels,
                               std::uint64_t& read_pos, double& frac, double ratio = 1.0) const;

    // Output thread: one reader is about to read a buffer `ns` long.
    void note_reader_buffer(double ns);
    // How far behind the writer every reader stays (ns): far enough that a buffer read just
    // before the next write still finds its frames written, and no farther.
    double target_lag_ns() const;

    // Capture thread. The rate (Hz) of the frames written from now on: the capture's own,
    // which readers resample from. 0 is ignored.
    void set_source_rate(std::uint32_t rate);

    // Frames ever written; the next frame goes to slot write_pos() % kFrames.
    std::uint64_t write_pos() const { return ring_->write_pos; }
    std::uint64_t valid_from() const { return ring_->valid_from; }
    std::int64_t write_time_ns() const { return ring_->write_time_ns; }
    std::uint32_t source_rate() const { return ring_->source_rate; }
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
