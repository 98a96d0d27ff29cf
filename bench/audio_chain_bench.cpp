// One device buffer of 10 ms through the output render chain (ring read, delay, effect,
// gain, clipper), per effect and device shape. rt_factor is 10 ms of sound divided by the
// time taken; the target is at most 10 us per stereo 48 kHz buffer (rt_factor >= 1000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/audio_effect.h"
#include "audio/mix_buffer.h"
#include "audio/output_stream.h"

namespace sonaquill {
namespace {

// A ring full of music-like sound, and a reader kept within it so that every read
// interpolates real frames (never the silent path). The render benchmarks include the
// capture's write of the same 10 ms (a copy of 3.75 KiB), which keeps the reader's pace steady.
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

  // The capture's share of a device buffer: the next 10 ms of the ring written again with what
  // it already holds, so the reader's pace sees a writer that keeps up, as in a running stream.
  void capture_ahead(std::size_t frames = 480) {
    const std::size_t slot = written % MixBuffer::kFrames;
    const std::size_t run = std::min(frames, MixBuffer::kFrames - slot);
    auto ring = mix->lock();
    const auto samples = ring.samples();
    capture.assign(samples.begin() + static_cast<std::ptrdiff_t>(2 * slot),
                   samples.begin() + static_cast<std::ptrdiff_t>(2 * (slot + run)));
    ring.write_frames(capture, 2, clock.steady_ns());
    written += run;
  }

  // For the bare ring read: keep the reader inside the written part of the ring.
  void rewind(ReaderPace& pace) const {
    if (pace.read_pos == 0 || pace.read_pos + 4 * 480 > written) pace.read_pos = written - 47000;
  }

  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
  std::uint64_t written = MixBuffer::kFrames;  // the ring's write position
  std::vector<float> capture;
  fake::FakeClock clock;  // frozen: every buffer is a wake-up of its own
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
  OutputCallbackState st(RenderVariant::F32, fx.mix, fx.cells, channels, rate, fx.clock);
  std::vector<float> buffer(rate / 100 * channels);
  for (auto _ : state) {
    fx.capture_ahead();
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
  OutputCallbackState st(RenderVariant::I16, fx.mix, fx.cells, 2, 48000, fx.clock);
  std::vector<std::int16_t> buffer(960);
  for (auto _ : state) {
    fx.capture_ahead();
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
  OutputCallbackState st(RenderVariant::F32, fx.mix, fx.cells, 2, rate, fx.clock);
  std::vector<float> buffer(rate / 100 * 2);
  for (auto _ : state) {
    fx.rewind(st.pace);
    fx.mix->lock().read_resampled(buffer, rate, 2, st.pace.read_pos, st.pace.frac);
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
