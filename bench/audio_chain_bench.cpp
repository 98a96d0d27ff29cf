// One device buffer of 10 ms through the output render chain (ring read, delay, effect,
// gain, clipper), per effect and device shape. rt_factor is 10 ms of sound divided by the
// time taken; the target is at most 10 us per stereo 48 kHz buffer (rt_factor >= 1000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/audio_effect.h"
#include "audio/mix_buffer.h"
#include "audio/output_stream.h"

namespace sonaquill {
namespace {

// A ring full of music-like sound, and a reader kept within it so that every read
// interpolates real frames (never the silent path) without the writer in the timing.
struct Fixture {
  Fixture() {
    std::vector<float> block(2 * MixBuffer::kFrames);
    for (std::size_t k = 0; k < MixBuffer::kFrames; ++k) {
      const float t = static_cast<float>(k) / 48000.0f;
      block[2 * k] = 0.6f * std::sin(2.0f * 3.14159265f * 220.0f * t);
      block[2 * k + 1] = 0.6f * std::sin(2.0f * 3.14159265f * 330.0f * t + 0.5f);
    }
    mix->lock().write_frames(block, 2);
    cells->volume.store(0.8f);
    cells->delay_ms.store(20);
  }

  void rewind(OutputCallbackState& st) {
    // Keep the lag at most 48000 frames so that no read resynchronises.
    if (st.read_pos == 0 || st.read_pos + 4 * 480 > written) st.read_pos = written - 47000;
  }

  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
  std::uint64_t written = MixBuffer::kFrames;  // the ring's write position, fixed after the fill
};

void set_rt_factor(benchmark::State& state) {
  state.counters["rt_factor"] = benchmark::Counter(0.010, benchmark::Counter::kIsIterationInvariantRate);
}

// Args: effect code, device rate, device channels.
void BM_RenderF32(benchmark::State& state) {
  Fixture fx;
  fx.cells->effect.store(static_cast<std::uint32_t>(state.range(0)));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  const auto channels = static_cast<std::size_t>(state.range(2));
  OutputCallbackState st(RenderVariant::F32, fx.mix, fx.cells, channels, rate);
  std::vector<float> buffer(rate / 100 * channels);
  for (auto _ : state) {
    fx.rewind(st);
    render_output_f32(st, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  set_rt_factor(state);
}
BENCHMARK(BM_RenderF32)
    ->ArgNames({"effect", "rate", "ch"})
    ->Args({0, 48000, 2})
    ->Args({1, 48000, 2})
    ->Args({2, 48000, 2})
    ->Args({3, 48000, 2})
    ->Args({4, 48000, 2})
    ->Args({3, 44100, 2})
    ->Args({3, 8000, 2})
    ->Args({3, 48000, 6});

void BM_RenderI16(benchmark::State& state) {
  Fixture fx;
  fx.cells->effect.store(static_cast<std::uint32_t>(state.range(0)));
  OutputCallbackState st(RenderVariant::I16, fx.mix, fx.cells, 2, 48000);
  std::vector<std::int16_t> buffer(960);
  for (auto _ : state) {
    fx.rewind(st);
    render_output_i16(st, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  set_rt_factor(state);
}
BENCHMARK(BM_RenderI16)->ArgName("effect")->Arg(0)->Arg(3);

// The ring read alone, at the device rates that resample.
void BM_ReadResampled(benchmark::State& state) {
  Fixture fx;
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  OutputCallbackState st(RenderVariant::F32, fx.mix, fx.cells, 2, rate);
  std::vector<float> buffer(rate / 100 * 2);
  for (auto _ : state) {
    fx.rewind(st);
    fx.mix->lock().read_resampled(buffer, rate, 2, st.read_pos, st.frac);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  set_rt_factor(state);
}
BENCHMARK(BM_ReadResampled)->ArgName("rate")->Arg(48000)->Arg(44100)->Arg(8000);

// The capture side: one 10 ms block appended, by capture channel count.
void BM_WriteFrames(benchmark::State& state) {
  MixBuffer mix;
  const auto channels = static_cast<std::size_t>(state.range(0));
  std::vector<float> block(480 * channels, 0.25f);
  for (auto _ : state) {
    mix.lock().write_frames(block, channels);
    benchmark::ClobberMemory();
  }
  set_rt_factor(state);
}
BENCHMARK(BM_WriteFrames)->ArgName("ch")->Arg(2)->Arg(1)->Arg(6);

}  // namespace
}  // namespace sonaquill
