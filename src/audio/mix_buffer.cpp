#include "audio/mix_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonaquill {

MixBuffer::Ring::Ring(std::uint32_t rate) : samples(2 * kFrames, 0.0f), source_rate(rate) {}

MixBuffer::MixBuffer(std::uint32_t source_rate) : ring_(source_rate) {}

void MixBuffer::Locked::set_source_rate(std::uint32_t rate) {
  if (rate != 0) ring_->source_rate = rate;
}

void MixBuffer::Locked::write_frames(std::span<const float> samples, std::size_t channels, std::int64_t now_ns) {
  if (samples.empty() || channels == 0) return;
  const std::size_t n = samples.size() / channels;
  if (n == 0) return;
  if (ring_->write_pos > 0 && now_ns - ring_->write_time_ns > kStaleWriteNs) ring_->valid_from = ring_->write_pos;
  ring_->write_time_ns = now_ns;
  const double ns = static_cast<double>(n) * 1e9 / ring_->source_rate;
  // The mean of the first writes, then a moving average over about twenty: the target settles
  // before the readers have moved far on it.
  double& typical = ring_->write_ns;
  if (ring_->writes < 20) ++ring_->writes;
  const double sample = typical == 0.0 ? ns : std::min(ns, 2.0 * typical);
  typical += (sample - typical) / ring_->writes;
  std::size_t slot = static_cast<std::size_t>(ring_->write_pos % kFrames);
  float* ring = ring_->samples.data();
  const float* in = samples.data();

  if (channels == 2) {
    // Interleaved stereo is the ring's own layout: copy in at most two runs.
    std::size_t done = 0;
    while (done < n) {
      const std::size_t run = std::min(n - done, kFrames - slot);
      std::memcpy(ring + 2 * slot, in + 2 * done, run * 2 * sizeof(float));
      done += run;
      slot = 0;
    }
  } else {
    const std::size_t right = channels == 1 ? 0 : 1;
    for (std::size_t k = 0; k < n; ++k) {
      ring[2 * slot] = in[k * channels];
      ring[2 * slot + 1] = in[k * channels + right];
      if (++slot == kFrames) slot = 0;
    }
  }
  ring_->write_pos += n;
}

void MixBuffer::Locked::note_reader_buffer(double ns) {
  double& longest = ring_->read_ns;
  longest = ns >= longest ? ns : longest + (ns - longest) * 0.001;
}

double MixBuffer::Locked::target_lag_ns() const {
  return std::max(kMinTargetLagNs, ring_->write_ns + ring_->read_ns + kLagMarginNs);
}

namespace {

// One output frame from the interpolated stereo pair, by the device's channel count.
template <std::size_t Mapping>
inline void map_frame(float* frame, std::size_t channels, float left, float right) {
  if constexpr (Mapping == 1) {
    frame[0] = (left + right) * 0.5f;
  } else if constexpr (Mapping == 2) {
    frame[0] = left;
    frame[1] = right;
  } else {
    frame[0] = left;
    frame[1] = right;
    for (std::size_t ch = 2; ch < channels; ++ch) frame[ch] = 0.0f;
  }
}

// Reads `frames` output frames; returns how many fell at or past `write_pos` (silence).
template <std::size_t Mapping, bool WholeSteps>
std::size_t read_frames(const float* ring, std::uint64_t valid_from, std::uint64_t write_pos, double step, float* out,
                        std::size_t frames, std::size_t channels, std::uint64_t& read_pos_io, double& frac_io) {
  constexpr std::size_t N = MixBuffer::kFrames;
  std::uint64_t read_pos = read_pos_io;
  double frac = frac_io;
  // Slot of read_pos, tracked alongside it instead of dividing every frame.
  std::size_t slot = static_cast<std::size_t>(read_pos % N);
  const auto whole_step = static_cast<std::uint64_t>(step);
  // Positions in [valid_from, write_pos) hold sound; one unsigned comparison tests both ends.
  const std::uint64_t span = write_pos - valid_from;
  std::size_t unwritten = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = out + i * channels;
    if (read_pos - valid_from < span) {
      // B may be the slot after the newest frame: it is read whatever it holds.
      const std::size_t a = slot;
      const std::size_t b = a + 1 == N ? 0 : a + 1;
      const float f = WholeSteps ? 0.0f : static_cast<float>(frac);
      const float left = ring[2 * a] + (ring[2 * b] - ring[2 * a]) * f;
      const float right = ring[2 * a + 1] + (ring[2 * b + 1] - ring[2 * a + 1]) * f;
      map_frame<Mapping>(frame, channels, left, right);
    } else {
      for (std::size_t ch = 0; ch < channels; ++ch) frame[ch] = 0.0f;
      if (read_pos >= write_pos) ++unwritten;
    }
    std::uint64_t whole;
    if constexpr (WholeSteps) {
      whole = whole_step;  // frac stays exactly 0.0
    } else {
      frac += step;
      whole = static_cast<std::uint64_t>(frac);  // frac >= 0: floor
      frac -= static_cast<double>(whole);
    }
    read_pos += whole;
    slot += static_cast<std::size_t>(whole);
    if (slot >= N) slot %= N;
  }
  read_pos_io = read_pos;
  frac_io = frac;
  return unwritten;
}

template <std::size_t Mapping>
std::size_t read_frames(const float* ring, std::uint64_t valid_from, std::uint64_t write_pos, double step, float* out,
                        std::size_t frames, std::size_t channels, std::uint64_t& read_pos, double& frac) {
  // With frac at 0.0 and a whole step (48000 Hz from a 48000 Hz ring, or the 8000 Hz
  // floor) frac + step - floor(frac + step) is exactly 0.0 on every frame, so the
  // fractional arithmetic can be skipped without changing a single result.
  if (frac == 0.0 && step >= 1.0 && step == std::trunc(step) && step < 0x1p53) {
    return read_frames<Mapping, true>(ring, valid_from, write_pos, step, out, frames, channels, read_pos, frac);
  }
  return read_frames<Mapping, false>(ring, valid_from, write_pos, step, out, frames, channels, read_pos, frac);
}

}  // namespace

std::size_t MixBuffer::Locked::read_resampled(std::span<float> out, std::uint32_t out_rate, std::size_t out_channels,
                                              std::uint64_t& read_pos, double& frac, double ratio) const {
  // A device never reports 0 channels; treat it as mono rather than stacking every frame
  // on the first sample.
  const std::size_t c = std::max<std::size_t>(out_channels, 1);
  const std::size_t frames = out.size() / c;
  if (out.size() < c) return 0;

  const std::uint64_t write_pos = ring_->write_pos;
  // Slots older than one ring have been written over since.
  const std::uint64_t oldest = write_pos > kFrames ? write_pos - kFrames : 0;
  const std::uint64_t valid_from = std::max(ring_->valid_from, oldest);
  const double step = static_cast<double>(ring_->source_rate) /
                      static_cast<double>(std::max<std::uint32_t>(out_rate, 8000)) * (ratio > 0.0 ? ratio : 1.0);
  const float* ring = ring_->samples.data();
  switch (c) {
    case 1: return read_frames<1>(ring, valid_from, write_pos, step, out.data(), frames, c, read_pos, frac);
    case 2: return read_frames<2>(ring, valid_from, write_pos, step, out.data(), frames, c, read_pos, frac);
    default: return read_frames<3>(ring, valid_from, write_pos, step, out.data(), frames, c, read_pos, frac);
  }
}

}  // namespace sonaquill
