// The render chain's exact output: every effect and device shape renders a fixed input, and
// a hash of the output bits is compared with the value recorded from the plain x86-64 build.
// A build that fuses or reorders the chain's float arithmetic (FMA contraction, fast-math)
// changes the sound's bits while every tolerance-based test still passes; this one fails.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/audio_effect.h"
#include "audio/mix_buffer.h"
#include "audio/output_stream.h"

namespace sonaquill {
namespace {

constexpr std::uint32_t kSourceRate = 48000;
constexpr std::size_t kBlockFrames = 480;  // 10 ms of capture per device buffer
constexpr int kBuffers = 300;              // 3 s

// 64-bit FNV-1a over little-endian words, so the value does not depend on the host's byte order.
class Fnv1a {
 public:
  void add(std::uint64_t word, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash_ ^= (word >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add(float x) { add(std::bit_cast<std::uint32_t>(x), 4); }
  void add(std::int16_t x) { add(static_cast<std::uint16_t>(x), 2); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::string hex(std::uint64_t v) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The capture: per side two sines and a noise sequence, peaking near 1.05 so that the clipper's
// knee and full scale are reached (the bass boost lifts it further). Every sample is a whole
// number of 2^-15 steps: exact in float, and the same whatever the C library's sin does in
// its last bits.
std::vector<float> capture_signal(std::size_t frames) {
  const auto tone = [](std::size_t k, std::uint32_t hz, std::uint32_t phase, double amplitude) {
    const auto step = (k * hz + phase) % kSourceRate;  // exact phase, no drift
    return std::lround(amplitude * 32768.0 * std::sin(2.0 * std::numbers::pi * step / kSourceRate));
  };
  std::uint32_t noise = 0x9E3779B9u;  // xorshift32
  const auto next_noise = [&noise] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return static_cast<long>(noise >> 16) - 32768;  // -32768..32767
  };
  std::vector<float> out(2 * frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const long left = tone(k, 110, 0, 0.55) + tone(k, 1750, 0, 0.3) + next_noise() * 5 / 32;
    const long right = tone(k, 165, 9000, 0.5) + tone(k, 5100, 0, 0.35) + next_noise() / 5;
    out[2 * k] = static_cast<float>(left) / 32768.0f;
    out[2 * k + 1] = static_cast<float>(right) / 32768.0f;
  }
  return out;
}

struct Case {
  const char* name;
  AudioEffect effect;
  std::size_t channels;
  std::uint32_t rate;  // device rate; other than 48000 interpolates between ring frames
  RenderVariant variant;
  std::uint32_t delay_ms;
  std::uint64_t hash;
};

// Full volume, so the gain is exactly 1: the bits depend on the chain's own arithmetic, not on
// the C library's pow.
std::uint64_t render_hash(const Case& c, const std::vector<float>& input) {
  auto mix = std::make_shared<MixBuffer>(kSourceRate);
  auto cells = std::make_shared<StreamCells>();
  cells->volume.store(1.0f);
  cells->delay_ms.store(c.delay_ms);
  cells->effect.store(audio_effect_code(c.effect));
  fake::FakeClock clock;
  OutputCallbackState st(c.variant, mix, cells, c.channels, c.rate, clock);

  std::size_t fed = 0;
  const auto feed = [&](std::size_t frames) {
    mix->lock().write_frames(std::span(input).subspan(2 * fed, 2 * frames), 2);
    fed += frames;
  };
  // In the capture's 10 ms blocks: the reader starts 25 ms behind the writer (a block, a
  // buffer and the margin).
  for (int b = 0; b < 3; ++b) feed(kBlockFrames);

  Fnv1a hash;
  std::vector<float> f32(c.rate / 100 * c.channels);
  std::vector<std::int16_t> i16(f32.size());
  for (int b = 0; b < kBuffers; ++b) {
    feed(kBlockFrames);
    if (c.variant == RenderVariant::F32) {
      render_output_f32(st, f32);
      for (float x : f32) hash.add(x);
    } else {
      render_output_i16(st, i16);
      for (std::int16_t x : i16) hash.add(x);
    }
  }
  return hash.value();
}

TEST(RenderBits, EveryEffectAndDeviceShapeKeepsItsOutputBits) {
  using enum AudioEffect;
  using enum RenderVariant;
  const Case cases[] = {
      {"plain chain", None, 2, 48000, F32, 0, 0x9a38ba579ff94f7b},
      {"spatial 3D", Spatial3d, 2, 48000, F32, 0, 0x1b1c7ea6d9931b8a},
      {"bass boost", BassBoost, 2, 48000, F32, 0, 0x6b95d159a3b45fd9},
      {"concert hall", ConcertHall, 2, 48000, F32, 0, 0x6a4bf42bf68f2656},
      {"vocal clarity", VocalClarity, 2, 48000, F32, 0, 0x6888ee9e7bd773b2},
      {"plain chain at 44.1 kHz", None, 2, 44100, F32, 0, 0x31ce2cf1aafc77b4},
      {"plain chain, delayed, 16-bit", None, 2, 48000, I16, 7, 0xf4987b9830535bb2},
      {"concert hall, 16-bit", ConcertHall, 2, 48000, I16, 0, 0x8d01574e4f116047},
      {"bass boost on mono at 44.1 kHz", BassBoost, 1, 44100, F32, 0, 0xcf9c1c274aad023c},
      {"vocal clarity on mono", VocalClarity, 1, 48000, F32, 0, 0x5f8c0d9727d575f7},
      {"spatial 3D on six channels at 96 kHz", Spatial3d, 6, 96000, F32, 0, 0xf2efa440e4028ea5},
      {"vocal clarity on six channels, delayed", VocalClarity, 6, 48000, F32, 12, 0x1d9a64f37f3f803d},
  };
  const std::vector<float> input = capture_signal((kBuffers + 3) * kBlockFrames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(render_hash(c, input)), hex(c.hash));
  }
}

}  // namespace
}  // namespace sonaquill
