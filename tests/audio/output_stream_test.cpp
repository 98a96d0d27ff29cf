/*
 * Tests the output render chain, in which an OutputCallbackState reads a shared MixBuffer ring
 * under StreamCells controls and fills device buffers through render_output_f32 or
 * render_output_i16. The tests cover extra channels, the per-channel delay lines, the volume curve
 * and its silence thresholds, the soft clipper, 16-bit conversion, scratch growth and the
 * stream-error callback. The RenderChain fixture fills the ring with exact per-frame values, so
 * each output sample can be matched to the frame it came from. Its cells are handed to every state
 * it makes, so a control stored before make or render decides what the render does.
 */
#include "audio/output_stream.h"
#include "adapters/fake/system/clock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_effect.h"

namespace sonaquill {
namespace {

// Small exact values, well inside the clipper's linear range.
float left_of(std::uint64_t k) { return (static_cast<float>(k % 97) - 48.0f) / 256.0f; }
// Uses a different modulus and scale from left_of, so swapped channels cannot match: frame 0 gives
// -44/512 = -0.0859375.
float right_of(std::uint64_t k) { return (static_cast<float>(k % 89) - 44.0f) / 512.0f; }

// A ring fed like the capture does, in 5 ms writes, before every device buffer. The first
// read of a new 10 ms stream starts at frame 0: the writer is 960 frames in, one target
// distance (a write, a buffer and the margin).
class RenderChain : public ::testing::Test {
 protected:
  void SetUp() override {
    cells->volume.store(1.0f);
    feed(960);
  }

  void feed(std::size_t frames) { feed_with(frames, left_of, right_of); }

  template <typename L, typename R>
  void feed_with(std::size_t frames, L left, R right) {
    std::vector<float> block;
    for (std::size_t i = 0; i < frames; ++i) {
      block.push_back(left(written));
      block.push_back(right(written));
      // Counts frames across calls, so a later feed continues the sequence and tests can expect
      // left_of(480 + f).
      ++written;
      // Flushes every 240 frames (5 ms at 48 kHz) and at the last frame: 960 frames become four
      // writes, and 100 frames become one short write.
      if (block.size() == 2 * 240 || i + 1 == frames) {
        mix->lock().write_frames(block, 2);
        block.clear();
      }
    }
  }

  OutputCallbackState make(std::size_t channels = 2, std::uint32_t rate = 48000,
                           RenderVariant variant = RenderVariant::F32) {
    return OutputCallbackState(variant, mix, cells, channels, rate, clock);
  }

  // One stereo device buffer of `frames` frames.
  std::vector<float> render(OutputCallbackState& st, std::size_t frames = 480) {
    // Prefilled with 9.0f, so any sample the render leaves unwritten fails the assertions.
    std::vector<float> buf(frames * st.channels, 9.0f);
    render_output_f32(st, buf);
    return buf;
  }

  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
  std::uint64_t written = 0;
  fake::FakeClock clock;  // frozen: the reader's distance is counted in frames alone
};

TEST_F(RenderChain, PlainChainCopiesTheRingAndFillsExtraChannelsWithSilence) {
  auto st = make(6);
  const auto out = render(st);
  for (std::size_t f = 0; f < 480; ++f) {
    ASSERT_EQ(out[6 * f], left_of(f)) << f;
    ASSERT_EQ(out[6 * f + 1], right_of(f)) << f;
    // Channels 2 to 5 must be exactly zero, not the 9.0f prefill.
    for (std::size_t ch = 2; ch < 6; ++ch) ASSERT_EQ(out[6 * f + ch], 0.0f);
  }
}

TEST_F(RenderChain, DelayLengthFollowsMillisecondsAndStopsShortOfTheLine) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t delay_ms;
    std::size_t line_length;
    std::size_t delay;
  };
  // The line length is half a second of frames (24000 at 48 kHz, 22050 at 44.1 kHz). The delay is
  // rate × ms / 1000, truncated: 44100 × 1 / 1000 = 44.1 gives 44. Delays of 500 and 800 ms give
  // 24000 and 38400, and both are capped at 23999.
  const Case cases[] = {
      {48000, 10, 24000, 480},    {44100, 1, 22050, 44}, {48000, 500, 24000, 23999},
      {48000, 800, 24000, 23999}, {48000, 0, 24000, 0},  {8000, 250, 4000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms at " << c.rate);
    cells->delay_ms.store(c.delay_ms);
    auto st = make(2, c.rate);
    // Renders a 10 ms buffer: 480, 441 or 80 frames depending on the rate.
    render(st, c.rate / 100);
    for (const DelayLine& line : st.delay_lines) {
      EXPECT_EQ(line.buffer.size(), c.line_length);
      EXPECT_EQ(line.delay, c.delay);
    }
  }
}

TEST_F(RenderChain, DelayShiftsEveryChannelByItsLength) {
  cells->delay_ms.store(1);  // 48 frames
  auto st = make();
  std::vector<float> out = render(st);
  // New ring frames feed the second buffer, and the two buffers are joined into 960 frames.
  feed(480);
  const auto second = render(st);
  out.insert(out.end(), second.begin(), second.end());
  for (std::size_t f = 0; f < 960; ++f) {
    // The first 48 frames come from the empty line; after that, frame f carries ring frame f - 48,
    // across the boundary at 480.
    ASSERT_EQ(out[2 * f], f < 48 ? 0.0f : left_of(f - 48)) << f;
    ASSERT_EQ(out[2 * f + 1], f < 48 ? 0.0f : right_of(f - 48)) << f;
  }
}

// Delay 0 passes the sound without writing the lines, so raising the delay again first
// plays what the lines held before.
TEST_F(RenderChain, ZeroDelayLeavesTheLinesAsTheyWere) {
  cells->delay_ms.store(10);  // 480 frames: one buffer
  auto st = make();
  // The delay equals the buffer length, so the whole first buffer comes from the still-empty line.
  EXPECT_EQ(render(st), std::vector<float>(960, 0.0f));

  cells->delay_ms.store(0);
  feed(480);
  const auto write_index = st.delay_lines[0].write_index;
  const auto passed = render(st);
  // With a zero delay, ring frames 480 to 959 pass straight through.
  for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(passed[2 * f], left_of(480 + f));
  EXPECT_EQ(st.delay_lines[0].write_index, write_index);

  cells->delay_ms.store(10);
  feed(480);
  const auto replayed = render(st);
  for (std::size_t f = 0; f < 480; ++f) {
    // The line still holds frames 0 to 479 from the first render.
    ASSERT_EQ(replayed[2 * f], left_of(f)) << "the first buffer, not the one that passed";
    ASSERT_EQ(replayed[2 * f + 1], right_of(f));
  }
}

TEST_F(RenderChain, GainCurveAndSilenceThresholds) {
  struct Case {
    const char* name;
    float volume;
    bool muted;
    float gain;  // 0 means exact silence
  };
  // The gain is volume^2.5 after clamping to [0, 1]: 0.25 gives 0.03125 and 0.5 gives 0.1767767. A
  // volume of 0.01 gives 1e-5, which falls at the curve threshold and so gives silence. A volume
  // of 0.9999 snaps to 1.
  const Case cases[] = {
      {"muted at full gain", 1.0f, true, 0.0f},
      {"zero", 0.0f, false, 0.0f},
      {"negative clamps to zero", -0.5f, false, 0.0f},
      {"at the low threshold", 0.0001f, false, 0.0f},
      {"curve value at or below 0.00001", 0.01f, false, 0.0f},
      {"just above the curve threshold", 0.011f, false, std::pow(0.011f, 2.5f)},
      {"quarter", 0.25f, false, 0.03125f},
      {"half", 0.5f, false, 0.1767767f},
      {"at the high threshold", 0.9999f, false, 1.0f},
      {"above one clamps to one", 1.5f, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cells->volume.store(c.volume);
    cells->muted.store(c.muted);
    auto st = make();
    const auto out = render(st);
    for (std::size_t f = 0; f < 480; ++f) {
      if (c.gain == 0.0f) {
        ASSERT_EQ(out[2 * f], 0.0f);
        // ASSERT_EQ accepts -0.0, so signbit is checked. The negative right_of values times a zero
        // gain would otherwise give -0.0.
        ASSERT_FALSE(std::signbit(out[2 * f + 1])) << "exact silence, not -0.0";
      } else {
        ASSERT_FLOAT_EQ(out[2 * f], left_of(f) * c.gain) << f;
        ASSERT_FLOAT_EQ(out[2 * f + 1], right_of(f) * c.gain) << f;
      }
    }
  }
}

TEST(SoftClip, IdentityUpToPointSixThenAKneeThenFullScale) {
  // The knee is t/(0.8t² + 1) + 0.6 with t = y - 0.6. At 1.0, t = 0.4 and 0.4/1.128 + 0.6 =
  // 0.95461. At 1.2 the knee gives 1.06584, while any value above 1.2 gives exactly 1.0.
  const std::pair<float, float> points[] = {
      {0.0f, 0.0f},       {0.3f, 0.3f},
      {0.6f, 0.6f},       {0.9f, 0.87985f},
      {1.0f, 0.95461f},   {1.1f, 1.01667f},
      {1.2f, 1.06584f},   {1.2001f, 1.0f},
      {5.0f, 1.0f},       {-0.6f, -0.6f},
      {-1.0f, -0.95461f}, {-1.2f, -1.06584f},
      {-1.21f, -1.0f},    {-std::numeric_limits<float>::infinity(), -1.0f},
  };
  for (auto [in, out] : points) EXPECT_NEAR(soft_clip(in), out, 1e-5f) << in;
}

// The clipper as first written, one branch per side; the engine's form must match it bit
// for bit on both sides.
float reference_clip(float y) {
  if (y > 1.2f) return 1.0f;
  if (y < -1.2f) return -1.0f;
  if (y > 0.6f) {
    const float t = y - 0.6f;
    return t / (0.8f * t * t + 1.0f) + 0.6f;
  }
  if (y < -0.6f) {
    const float t = y + 0.6f;
    return t / (0.8f * t * t + 1.0f) - 0.6f;
  }
  return y;
}

TEST(SoftClip, MatchesTheBranchingFormBitForBit) {
  // Adding 1e-6 to each step visits about three million values instead of every float in the
  // range.
  for (float y = -1.5f; y <= 1.5f; y = std::nextafter(y, 2.0f) + 1e-6f) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(soft_clip(y)), std::bit_cast<std::uint32_t>(reference_clip(y))) << y;
  }
  // Spot-checks the branch edges and -0.0, which the strided loop may skip; -0.0 must keep its
  // sign bit.
  for (float y : {0.6f, -0.6f, 1.2f, -1.2f, std::nextafter(0.6f, 1.0f), std::nextafter(-1.2f, -2.0f), -0.0f}) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(soft_clip(y)), std::bit_cast<std::uint32_t>(reference_clip(y))) << y;
  }
}

TEST_F(RenderChain, LoudInputIsClippedAfterTheGain) {
  // A fresh ring and counter leave only the constant frames in it.
  mix = std::make_shared<MixBuffer>();
  written = 0;
  feed_with(960, [](std::uint64_t) { return 1.0f; }, [](std::uint64_t) { return -1.3f; });
  auto st = make();
  const auto out = render(st, 4);
  // At volume 1, a sample of 1.0 lies in the knee, and -1.3 lies beyond -1.2, so it becomes
  // exactly -1.0.
  EXPECT_NEAR(out[0], 0.95461f, 1e-5f);
  EXPECT_EQ(out[1], -1.0f);
}

TEST(SixteenBit, ConversionScalesClampsAndTruncates) {
  // Samples are scaled by 32767, truncated toward zero and clamped. For example, 0.5 gives
  // 16383.5, which becomes 16383. Also, -1.0001 gives -32770.3, which clamps to -32768, and NaN
  // gives 0.
  const std::pair<float, std::int16_t> points[] = {
      {1.0f, 32767},      {0.5f, 16383},     {-0.5f, -16383},    {-1.0f, -32767},
      {0.0f, 0},          {0.99999f, 32766}, {1.06584f, 32767},  {-1.00003f, -32767},
      {-1.0001f, -32768}, {-5.0f, -32768},   {std::nanf(""), 0},
  };
  for (auto [in, out] : points) EXPECT_EQ(to_i16_sample(in), out) << in;
}

TEST_F(RenderChain, SixteenBitVariantIsTheFloatChainConverted) {
  cells->volume.store(0.8f);
  cells->delay_ms.store(3);
  cells->effect.store(audio_effect_code(AudioEffect::ConcertHall));
  auto f32 = make(2, 48000, RenderVariant::F32);
  // Both states read the same ring and controls, with a delay and the ConcertHall effect on. Each
  // round then compares the i16 output to the converted f32 output.
  auto i16 = make(2, 48000, RenderVariant::I16);
  for (int round = 0; round < 4; ++round) {
    feed(480);
    std::vector<float> expected(960);
    std::vector<std::int16_t> got(960);
    render_output_f32(f32, expected);
    render_output_i16(i16, got);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], to_i16_sample(expected[i])) << i;
  }
}

TEST_F(RenderChain, ScratchStartsAt2048AndOnlyGrows) {
  auto st = make(2, 48000, RenderVariant::I16);
  EXPECT_EQ(st.scratch.size(), 2048u);
  EXPECT_TRUE(make().scratch.empty()) << "the float variant needs none";
  // A length of 960 keeps the size at 2048, 4096 grows it, and 3000 leaves it at 4096, so the
  // scratch never shrinks.
  for (auto [len, size] : {std::pair<std::size_t, std::size_t>{960, 2048}, {4096, 4096}, {3000, 4096}}) {
    std::vector<std::int16_t> buf(len);
    render_output_i16(st, buf);
    EXPECT_EQ(st.scratch.size(), size) << len;
  }
}

TEST(StreamErrorCallback, ClearsActiveAndStoresTheLibraryText) {
  struct Case {
    AudioStreamError error;
    const char* text = nullptr;
  };
  const Case cases[] = {
      {AudioStreamError::device_not_available(),
       "The requested device is no longer available. For example, it has been unplugged."},
      {AudioStreamError::backend_specific("AUDCLNT_E_DEVICE_INVALIDATED"),
       "A backend-specific error has occurred: AUDCLNT_E_DEVICE_INVALIDATED"},
      {AudioStreamError::backend_specific(""), "A backend-specific error has occurred: "},
  };
  for (const Case& c : cases) {
    StreamCells cells;
    cells.active.store(true);
    // The new error must replace an older text, not keep it.
    cells.error.set("an older failure");
    on_output_stream_error(cells, c.error);
    EXPECT_FALSE(cells.active.load());
    // An empty backend text still gives the prefix with its trailing space.
    EXPECT_EQ(cells.error.get(), c.text);
  }
}

}  // namespace
}  // namespace sonaquill
