/*
 * Tests EffectState, which reads its effect code from a shared atomic cell on each apply and
 * changes an interleaved float buffer in place. The fixture holds one cell and one state; use()
 * stores an effect's code, and the next apply picks it up. The cases check that codes with no
 * effect leave audio bit for bit and that effects touch only channels 0 and 1. They also pin the
 * filters' settled values, the exact taps of the two delay networks, and the low-pass states and
 * histories that carry across effect switches.
 */
#include "audio/dsp_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_effect.h"

namespace sonaquill {
namespace {

class Effects : public ::testing::Test {
 protected:
  // Stores the effect's numeric code; the state reads the cell on each apply, so a switch needs no
  // new state.
  void use(AudioEffect e) { cell->store(audio_effect_code(e)); }

  // A deterministic, non-trivial test signal of `frames` frames.
  static std::vector<float> signal(std::size_t frames, std::size_t channels) {
    std::vector<float> v(frames * channels);
    // A sine over the flat sample index, so neighbouring channels differ and every run gets the
    // same values.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * std::sin(0.37f * static_cast<float>(i) + 0.1f);
    return v;
  }

  // Starts at code 0, which the first case shows leaves audio unchanged.
  std::shared_ptr<std::atomic<std::uint32_t>> cell = std::make_shared<std::atomic<std::uint32_t>>(0);
  EffectState state{cell};
};

TEST_F(Effects, UnknownOrNoneCodesLeaveTheBufferBitForBit) {
  // memcmp compares bits, not float equality, so even a rewrite to an equal value would count as a
  // change.
  for (std::uint32_t code : {0u, 5u, 99u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    cell->store(code);
    const auto in = signal(480, 2);
    auto out = in;
    state.apply(out, 2);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
  }
}

// Spatial3d and ConcertHall mix left with right, so a mono buffer, or a stereo call given less
// than one frame, comes back unchanged, and the history position is still 0 after both.
TEST_F(Effects, TapNetworksNeedAStereoPair) {
  for (AudioEffect e : {AudioEffect::Spatial3d, AudioEffect::ConcertHall}) {
    use(e);
    const auto mono = signal(480, 1);
    auto out = mono;
    state.apply(out, 1);
    EXPECT_EQ(out, mono);
    std::vector<float> short_buffer = {0.3f};
    state.apply(short_buffer, 2);
    EXPECT_EQ(short_buffer[0], 0.3f);
    EXPECT_EQ(state.position, 0u);
  }
}

// On a six-channel device only channels 0 and 1 change, exactly as on a stereo device.
TEST_F(Effects, MultichannelTouchesOnlyTheFirstPair) {
  for (AudioEffect e :
       {AudioEffect::Spatial3d, AudioEffect::BassBoost, AudioEffect::ConcertHall, AudioEffect::VocalClarity}) {
    SCOPED_TRACE(audio_effect_code(e));
    auto six_cell = std::make_shared<std::atomic<std::uint32_t>>(audio_effect_code(e));
    auto two_cell = std::make_shared<std::atomic<std::uint32_t>>(audio_effect_code(e));
    // Separate states with separate cells, so the six-channel run and the stereo reference both
    // start from fresh filters and histories.
    EffectState six(six_cell), two(two_cell);
    const auto in6 = signal(2000, 6);
    std::vector<float> in2;
    for (std::size_t f = 0; f < 2000; ++f) {
      // The stereo reference takes channels 0 and 1 of each six-channel frame.
      in2.push_back(in6[6 * f]);
      in2.push_back(in6[6 * f + 1]);
    }
    auto out6 = in6;
    auto out2 = in2;
    six.apply(out6, 6);
    two.apply(out2, 2);
    EXPECT_NE(out2, in2) << "the effect did something";
    for (std::size_t f = 0; f < 2000; ++f) {
      EXPECT_EQ(out6[6 * f], out2[2 * f]);
      EXPECT_EQ(out6[6 * f + 1], out2[2 * f + 1]);
      for (std::size_t ch = 2; ch < 6; ++ch) ASSERT_EQ(out6[6 * f + ch], in6[6 * f + ch]);
    }
  }
}

// Ten buffers of constant 1.0 let each filter settle; the limit is its gain at DC, 1.45 for
// BassBoost and 0.8775 for VocalClarity, for one channel and for two alike.
TEST_F(Effects, FiltersSettleToTheirClosedFormOnConstantInput) {
  struct Case {
    AudioEffect effect;
    std::size_t channels;
    float limit;
  };
  const Case cases[] = {
      {AudioEffect::BassBoost, 1, 1.45f},
      {AudioEffect::BassBoost, 2, 1.45f},
      {AudioEffect::VocalClarity, 1, 0.8775f},
      {AudioEffect::VocalClarity, 2, 0.8775f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << audio_effect_code(c.effect) << " on " << c.channels);
    auto fresh_cell = std::make_shared<std::atomic<std::uint32_t>>(audio_effect_code(c.effect));
    EffectState fresh(fresh_cell);
    std::vector<float> buf;
    for (int round = 0; round < 10; ++round) {
      buf.assign(480 * c.channels, 1.0f);
      fresh.apply(buf, c.channels);
    }
    for (float v : buf) EXPECT_NEAR(v, c.limit, 2e-6f);
  }
}

// With equal sides the widening cancels, leaving 0.88 times the dry sample plus 0.1936 times the
// sample 18 frames earlier; the second buffer's first 18 frames take their echo from the end of
// the first, and the first buffer's from silence.
TEST_F(Effects, Spatial3dOnEqualChannelsAddsTheEighteenFrameEcho) {
  use(AudioEffect::Spatial3d);
  std::vector<float> x(2 * 480);  // mono content on both sides
  for (std::size_t f = 0; f < 480; ++f) x[2 * f] = x[2 * f + 1] = 0.4f * std::sin(0.05f * f);
  auto first = x, second = x;
  state.apply(first, 2);
  state.apply(second, 2);  // the echo of the second buffer reaches into the first
  auto late = [&](std::size_t f, int buffer) -> float {
    if (f >= 18) return x[2 * (f - 18)];
    return buffer == 0 ? 0.0f : x[2 * (f + 480 - 18)];
  };
  for (int b = 0; b < 2; ++b) {
    const auto& out = b == 0 ? first : second;
    for (std::size_t f = 0; f < 480; ++f) {
      const float expected = 0.88f * x[2 * f] + 0.1936f * late(f, b);
      EXPECT_NEAR(out[2 * f], expected, 1e-6f) << b << ":" << f;
      EXPECT_EQ(out[2 * f], out[2 * f + 1]);
    }
  }
}

TEST_F(Effects, Spatial3dWidensAndCrossFeedsAnImpulse) {
  use(AudioEffect::Spatial3d);
  std::vector<float> buf(2 * 40, 0.0f);
  buf[0] = 1.0f;  // left only
  state.apply(buf, 2);
  EXPECT_FLOAT_EQ(buf[0], (0.5f + 0.725f) * 0.88f);
  EXPECT_FLOAT_EQ(buf[1], (0.5f - 0.725f) * 0.88f);
  EXPECT_FLOAT_EQ(buf[2 * 18 + 1], 0.1936f) << "right hears left 18 frames late";
  EXPECT_EQ(buf[2 * 18], 0.0f);
  for (std::size_t f = 1; f < 40; ++f) {
    if (f == 18) continue;
    EXPECT_EQ(buf[2 * f + 1], 0.0f) << f;
  }
}

TEST_F(Effects, ConcertHallImpulseGivesThreeEarlyEchoes) {
  use(AudioEffect::ConcertHall);
  constexpr std::size_t kFrames = 6000;  // past one history length: no echo comes round again
  std::vector<float> all;
  for (std::size_t start = 0; start < kFrames; start += 500) {
    std::vector<float> buf(2 * 500, 0.0f);
    if (start == 0) buf[0] = 1.0f;
    state.apply(buf, 2);
    all.insert(all.end(), buf.begin(), buf.end());
  }
  for (std::size_t f = 0; f < kFrames; ++f) {
    const float left = f == 0 ? 0.82f : f == 1200 ? 0.25f : f == 3800 ? 0.12f : 0.0f;
    const float right = f == 2400 ? 0.18f : 0.0f;
    ASSERT_EQ(all[2 * f], left) << f;
    ASSERT_EQ(all[2 * f + 1], right) << f;
  }
}

// BassBoost and VocalClarity share the low-pass states s0 and s1: None leaves them untouched, and
// VocalClarity goes on from BassBoost's settled value.
TEST_F(Effects, SwitchingKeepsTheSharedLowPassStates) {
  use(AudioEffect::BassBoost);
  std::vector<float> buf(2 * 2000, 1.0f);
  state.apply(buf, 2);
  const float s0 = state.s0, s1 = state.s1;
  EXPECT_NEAR(s0, 1.0f, 1e-6f);

  use(AudioEffect::None);
  buf.assign(2 * 480, 0.0f);
  state.apply(buf, 2);
  EXPECT_EQ(state.s0, s0) << "none leaves the filters alone";
  EXPECT_EQ(state.s1, s1);

  use(AudioEffect::VocalClarity);
  buf.assign(2, 1.0f);
  state.apply(buf, 2);
  // Continuing from lp1 = 1: h = 0.65, lp2 = 0.28 * 0.65, out = 0.65 + 0.35 * 0.182.
  // A reset filter would give about 1.0826 instead.
  EXPECT_NEAR(buf[0], 0.7137f, 1e-5f);
  EXPECT_NEAR(buf[1], 0.7137f, 1e-5f);
}

// ConcertHall fills the histories with 480 frames of left-only input, BassBoost neither reads nor
// advances them, and Spatial3d on silence then plays its cross-feed from them: 0.22 * 0.88 on the
// right for the first 18 frames.
TEST_F(Effects, TapNetworksReadTheHistoriesLeftByTheOtherOne) {
  use(AudioEffect::ConcertHall);
  std::vector<float> buf(2 * 480);
  for (std::size_t f = 0; f < 480; ++f) buf[2 * f] = 1.0f;  // left 1, right 0
  state.apply(buf, 2);
  EXPECT_EQ(state.position, 480u);

  use(AudioEffect::BassBoost);
  buf.assign(2 * 480, 0.0f);
  state.apply(buf, 2);
  EXPECT_EQ(state.position, 480u) << "filters do not write the histories";

  use(AudioEffect::Spatial3d);
  buf.assign(2 * 40, 0.0f);
  state.apply(buf, 2);
  for (std::size_t f = 0; f < 40; ++f) {
    EXPECT_EQ(buf[2 * f], 0.0f) << f;
    EXPECT_EQ(buf[2 * f + 1], f < 18 ? (0.22f * 1.0f) * 0.88f : 0.0f) << f;
  }
}

}  // namespace
}  // namespace sonaquill
