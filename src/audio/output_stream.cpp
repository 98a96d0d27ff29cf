#include "audio/output_stream.h"

#include <algorithm>
#include <cmath>

#include "common/unit_range.h"

namespace sonaquill {

namespace {

std::shared_ptr<const std::atomic<std::uint32_t>> effect_cell_of(const std::shared_ptr<StreamCells>& cells) {
  // Aliasing pointer: shares ownership of the whole cell block.
  return {cells, &cells->effect};
}

void update_delays(OutputCallbackState& st) {
  const std::uint64_t target = static_cast<std::uint64_t>(st.cells->delay_ms.load()) * st.sample_rate / 1000;
  for (DelayLine& line : st.delay_lines) {
    line.delay = static_cast<std::size_t>(std::min<std::uint64_t>(line.buffer.size() - 1, target));
  }
}

// Each line runs over its own channel; a line with delay 0 passes the sound and keeps its
// history as it was.
void apply_delays(OutputCallbackState& st, std::span<float> buf) {
  const std::size_t c = st.channels;
  if (c > buf.size()) return;
  const std::size_t frames = buf.size() / c;
  const std::size_t lines = std::min(c, st.delay_lines.size());
  for (std::size_t j = 0; j < lines; ++j) {
    DelayLine& line = st.delay_lines[j];
    if (line.delay == 0) continue;
    const std::size_t n = line.buffer.size();
    float* hist = line.buffer.data();
    std::size_t w = line.write_index;
    std::size_t r = (n + w - line.delay) % n;
    float* x = buf.data() + j;
    // In runs that wrap neither the write nor the read index.
    for (std::size_t left = frames; left > 0;) {
      const std::size_t run = std::min({left, n - w, n - r});
      for (std::size_t i = 0; i < run; ++i, x += c) {
        hist[w + i] = *x;
        *x = hist[r + i];
      }
      left -= run;
      w += run;
      r += run;
      if (w == n) w = 0;
      if (r == n) r = 0;
    }
    line.write_index = w;
  }
}

// 0 means silence: muted, or a gain too small to hear.
float gain_of(const StreamCells& cells) {
  if (cells.muted.load()) return 0.0f;
  const float v = clamp_unit(cells.volume.load());
  if (v <= 0.0001f) return 0.0f;
  if (v >= 0.9999f) return 1.0f;
  const float g = std::pow(v, 2.5f);
  return g <= 0.00001f ? 0.0f : g;
}

void apply_gain(const StreamCells& cells, std::span<float> buf) {
  const float g = gain_of(cells);
  if (g == 0.0f) {
    std::fill(buf.begin(), buf.end(), 0.0f);
    return;
  }
  for (float& x : buf) x = soft_clip(x * g);
}

double position(const ReaderPace& pace) { return static_cast<double>(pace.read_pos) + pace.frac; }

// Returns how many frames of `buf` it filled: all, or as few as the request requires when the
// capture is late and the reader may wait for it.
std::size_t read_ring(OutputCallbackState& st, std::span<float> buf, const audio_io::OutputRequest& request) {
  const std::size_t required = request.required / st.channels;
  const std::int64_t now = st.clock->steady_ns();
  const std::size_t frames = buf.size() / st.channels;  // whole frames
  const std::span<float> whole = buf.first(frames * st.channels);
  std::size_t filled = frames;
  bool gap = false;
  {
    auto ring = st.mix->lock();
    ReaderPace& pace = st.pace;
    const double buffer_ns = static_cast<double>(frames) * 1e9 / st.sample_rate;
    const double early_ns =
        request.usual_queued == 0
            ? 0.0
            : (static_cast<double>(request.usual_queued) - static_cast<double>(request.queued)) * 1e9 / st.sample_rate;
    pace_reader(pace, ring, now, buffer_ns, early_ns);
    if (!pace.anchored) {
      std::ranges::fill(whole, 0.0f);
      return frames;
    }
    const std::uint64_t read_pos = pace.read_pos;
    const double frac = pace.frac;
    const std::size_t unwritten =
        ring.read_resampled(whole, st.sample_rate, st.channels, pace.read_pos, pace.frac, pace.ratio);
    if (unwritten > 0 && required < frames && may_hold(pace, now, buffer_ns)) {
      // The unwritten frames are the buffer's tail: read again up to them, or to what the
      // device needs now, whose last frames are then silence.
      filled = std::max(frames - unwritten, required);
      gap = filled > frames - unwritten;
      pace.read_pos = read_pos;
      pace.frac = frac;
      (void)ring.read_resampled(whole.first(filled * st.channels), st.sample_rate, st.channels, pace.read_pos,
                                pace.frac, pace.ratio);
    } else {
      gap = unwritten > 0;
    }
    const double before = static_cast<double>(read_pos) + frac;
    note_read(pace, now, position(pace) - before, filled < frames);
  }
  if (gap) st.cells->late_buffers.fetch_add(1, std::memory_order_relaxed);
  return filled;
}

std::size_t render_chain(OutputCallbackState& st, std::span<float> buf, const audio_io::OutputRequest& request) {
  const std::span<float> part = buf.first(read_ring(st, buf, request) * st.channels);
  update_delays(st);
  apply_delays(st, part);
  st.effect_state.apply(part, st.channels);
  apply_gain(*st.cells, part);
  return part.size();
}

}  // namespace

// Written on |y| with the sign put back: the same bits as a separate mirrored branch for
// negative input (rounding is symmetric), without a data-dependent branch.
float soft_clip(float y) {
  const float a = std::fabs(y);
  const float t = a - 0.6f;
  const float knee = t / (0.8f * t * t + 1.0f) + 0.6f;
  const float r = a > 1.2f ? 1.0f : (a > 0.6f ? knee : a);
  return std::copysign(r, y);
}

std::int16_t to_i16_sample(float x) {
  float v = x * 32767.0f;
  if (std::isnan(v)) return 0;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<std::int16_t>(v);
}

DelayLine::DelayLine(std::uint32_t sample_rate) : buffer(std::max<std::uint32_t>(sample_rate / 2, 1), 0.0f) {}

OutputCallbackState::OutputCallbackState(RenderVariant variant, std::shared_ptr<MixBuffer> mix_,
                                         std::shared_ptr<StreamCells> cells_, std::size_t channels_,
                                         std::uint32_t sample_rate_, Clock& clock_)
    : scratch(variant == RenderVariant::I16 ? kInitialScratch : 0, 0.0f),
      effect_state(effect_cell_of(cells_)),
      mix(std::move(mix_)),
      cells(std::move(cells_)),
      channels(std::max<std::size_t>(channels_, 1)),
      sample_rate(sample_rate_),
      clock(&clock_) {
  delay_lines.reserve(channels);
  for (std::size_t j = 0; j < channels; ++j) delay_lines.emplace_back(sample_rate);
}

std::size_t render_output_f32(OutputCallbackState& state, std::span<float> buffer, audio_io::OutputRequest request) {
  return render_chain(state, buffer, request);
}

std::size_t render_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer,
                              audio_io::OutputRequest request) {
  const std::size_t len = buffer.size();
  if (state.scratch.size() < len) state.scratch.resize(len, 0.0f);
  const std::span<float> work(state.scratch.data(), len);
  const std::size_t written = render_chain(state, work, request);
  for (std::size_t i = 0; i < written; ++i) buffer[i] = to_i16_sample(work[i]);
  return written;
}

void on_output_stream_error(StreamCells& cells, const AudioStreamError& error) {
  cells.active.store(false);
  cells.error.set(error.text());
}

}  // namespace sonaquill
