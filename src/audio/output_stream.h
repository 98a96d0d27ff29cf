#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/dsp_effects.h"
#include "audio/mix_buffer.h"
#include "audio/reader_pace.h"
#include "audio/stream_cells.h"
#include "platform/audio_io.h"
#include "platform/audio_stream_error.h"
#include "platform/clock.h"

namespace sonaquill {

// Per-channel synchronisation delay: a circular history of half a second of samples.
struct DelayLine {
  explicit DelayLine(std::uint32_t sample_rate);

  std::vector<float> buffer;    // max(sample_rate / 2, 1) samples
  std::size_t write_index = 0;  // slot the next sample goes to
  std::size_t delay = 0;        // in samples, recomputed on every buffer
};

// Which data callback a state serves; the 16-bit one renders into `scratch` first.
enum class RenderVariant : std::uint8_t { F32, I16 };

// Working state of one output stream's data callback. Owned by that callback and used only
// on the stream's thread; the tuning cells are shared with the stream record.
struct OutputCallbackState {
  static constexpr std::size_t kInitialScratch = 2048;

  // `channels` 0 is taken as 1. Allocates everything the callback will need. `clock` (its
  // steady time) must outlive the state.
  OutputCallbackState(RenderVariant variant, std::shared_ptr<MixBuffer> mix, std::shared_ptr<StreamCells> cells,
                      std::size_t channels, std::uint32_t sample_rate, Clock& clock);

  std::vector<float> scratch;          // I16 only; grows to the longest buffer, never shrinks
  std::vector<DelayLine> delay_lines;  // one per device channel
  EffectState effect_state;
  std::shared_ptr<MixBuffer> mix;
  std::shared_ptr<StreamCells> cells;  // reads volume, muted, delay_ms (and effect)
  std::size_t channels;
  ReaderPace pace;  // the position in the ring and how it keeps its distance
  std::uint32_t sample_rate;
  Clock* clock;
};

// Data callback of a 32-bit float stream; stream thread. Fills `buffer` (interleaved, whole
// frames) and returns how many samples it filled: all of them, or, while the capture is late
// by less than kHoldNs, those up to the newest captured frame and at least `request.required`
// (with silence where the capture has not reached). Takes only the ring's lock, around the
// read; no allocation. A buffer given silence for want of the capture counts in the cells'
// late_buffers.
std::size_t render_output_f32(OutputCallbackState& state, std::span<float> buffer,
                              audio_io::OutputRequest request = {});

// Data callback of a 16-bit stream; stream thread. As render_output_f32, rendering into
// `scratch`; allocates only when `buffer` is longer than any before.
std::size_t render_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer,
                              audio_io::OutputRequest request = {});

// Error callback of either variant; stream thread, at most once per stream. Clears
// `active` and stores the library's text in the error slot (taking its lock briefly).
void on_output_stream_error(StreamCells& cells, const AudioStreamError& error);

// The gain stage's soft clipper: identity within ±0.6, a rational knee up to ±1.2, then ±1.
// Defined in the .cpp, like all of the chain's float arithmetic, so that it is compiled only
// under the audio library's float rule (no contraction).
float soft_clip(float y);

// Float sample to 16-bit: × 32767, clamped to the 16-bit range, truncated toward zero.
// NaN gives 0.
std::int16_t to_i16_sample(float x);

}  // namespace sonaquill
