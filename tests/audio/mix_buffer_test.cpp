/*
 * Tests MixBuffer, a ring of stereo frames shared through a locked view between a writing side and
 * its readers. Writes fold any channel count into stereo at a write position that keeps growing
 * past the ring's size. Each reader keeps its own read position and fraction and calls
 * read_resampled, which steps by the source rate over the device rate, times an optional ratio,
 * and interpolates linearly. It also maps stereo onto the device's channels and returns how many
 * frames came from slots not yet written. The fixture writes frame k as (k, -k), so every value
 * read shows the frame and fraction it came from.
 */
#include "audio/mix_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sonaquill {
namespace {

// Put in output slots before a read, so that slots a read must not write can be checked
// afterwards.
constexpr float kUntouched = 7.0f;

// A ring whose frame k holds left = k and right = -k, so every output names its source.
class IndexedRing : public ::testing::Test {
 protected:
  // Writes count frames in blocks of at most 4096, each valued by its absolute index from
  // write_pos, so several calls build one continuous ramp.
  void write_indexed(std::uint64_t count) {
    std::vector<float> block;
    block.reserve(2 * 4096);
    while (count > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(count, 4096);
      block.clear();
      // The lock spans the whole block, so write_pos cannot move between reading it and writing.
      auto locked = ring->lock();
      for (std::uint64_t k = 0; k < n; ++k) {
        const auto index = static_cast<float>(locked.write_pos() + k);
        block.push_back(index);
        block.push_back(-index);
      }
      locked.write_frames(block, 2);
      count -= n;
    }
  }

  // One output frame read at `rate`; returns {left, right}.
  std::pair<float, float> read_one(std::uint64_t& read_pos, double& frac, std::uint32_t rate = 48000) {
    float out[2] = {kUntouched, kUntouched};
    ring->lock().read_resampled(out, rate, 2, read_pos, frac);
    return {out[0], out[1]};
  }

  // A unique_ptr so that a case can swap in a fresh ring.
  std::unique_ptr<MixBuffer> ring = std::make_unique<MixBuffer>();
};

// Mono is copied to both sides, channels past two are dropped, a trailing partial frame is
// ignored, and zero channels or empty input leave write_pos at 0; the slot after the last write
// must still be 0.0.
TEST_F(IndexedRing, WriteFoldsChannelsIntoStereoAndIgnoresPartialFrames) {
  struct Case {
    const char* name;
    std::vector<float> input;
    std::size_t channels;
    std::vector<float> stored;  // expected ring contents from slot 0
  };
  const Case cases[] = {
      {"mono goes to both sides", {0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}},
      {"stereo, trailing half frame dropped", {1, 2, 3, 4, 5, 6, 7}, 2, {1, 2, 3, 4, 5, 6}},
      {"six channels keep the first two", {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}, 6, {1, 2, 11, 12}},
      {"zero channels write nothing", {1, 2, 3}, 0, {}},
      {"empty input writes nothing", {}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixBuffer fresh;
    auto locked = fresh.lock();
    locked.write_frames(c.input, c.channels);
    EXPECT_EQ(locked.write_pos(), c.stored.size() / 2);
    const auto samples = locked.samples();
    for (std::size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(samples[i], c.stored[i]) << i;
    EXPECT_EQ(samples[c.stored.size()], 0.0f);
  }
}

// After exactly kFrames frames the writer is back at slot 0, which still holds frame 0; one more
// frame overwrites it with frame 96000 and leaves slot 1 alone.
TEST_F(IndexedRing, FrameNinetySixThousandWrapsToSlotZero) {
  write_indexed(MixBuffer::kFrames);
  EXPECT_EQ(ring->lock().samples()[0], 0.0f);
  write_indexed(1);
  EXPECT_EQ(ring->lock().write_pos(), 96001u);
  EXPECT_EQ(ring->lock().samples()[0], 96000.0f);
  EXPECT_EQ(ring->lock().samples()[1], -96000.0f);
  EXPECT_EQ(ring->lock().samples()[2], 1.0f);  // slot 1 still holds frame 1
}

// Frames 95998 and 95999 fill the last two slots and 96000 to 96002 go to slots 0 to 2, while slot
// 3 keeps frame 3.
TEST_F(IndexedRing, StereoBlockAcrossTheEndWrapsToTheStart) {
  write_indexed(MixBuffer::kFrames - 2);
  write_indexed(5);  // frames 95998..96002: two at the end, three at the start
  EXPECT_EQ(ring->lock().samples()[2 * (MixBuffer::kFrames - 1)], 95999.0f);
  EXPECT_EQ(ring->lock().samples()[0], 96000.0f);
  EXPECT_EQ(ring->lock().samples()[4], 96002.0f);
  EXPECT_EQ(ring->lock().samples()[6], 3.0f);
}

// The ring reads wherever the reader stands; placing the reader is the pace's work.
TEST_F(IndexedRing, ReadsWrittenFramesAndSilenceElsewhereAdvancingEitherWay) {
  // At 48000 Hz with no source rate set, each output frame steps exactly one, so frac comes back
  // unchanged; a frame at or past the writer reads silence and counts as 1, while a frame older
  // than the ring (100000 - 96000 = 4000 is the oldest kept) reads silence and counts as 0.
  struct Case {
    const char* name;
    std::uint64_t write_pos;
    std::uint64_t read_pos;
    double frac;
    float left;  // first frame read
    std::uint64_t read_pos_after;
    std::size_t unwritten;  // of the one frame read
  };
  const Case cases[] = {
      {"inside the written frames", 5000, 4040, 0.25, 4040.25f, 4041, 0},
      {"far behind, still inside the ring", 60000, 11999, 0.0, 11999.0f, 12000, 0},
      {"at the writer: silence, and on", 5000, 5000, 0.5, 0.0f, 5001, 1},
      {"past the writer: silence, and on", 5000, 5100, 0.0, 0.0f, 5101, 1},
      {"older than the ring: silence, not counted as late", 100000, 3999, 0.0, 0.0f, 4000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring = std::make_unique<MixBuffer>();
    write_indexed(c.write_pos);
    std::uint64_t read_pos = c.read_pos;
    double frac = c.frac;
    float out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(ring->lock().read_resampled(out, 48000, 2, read_pos, frac), c.unwritten);
    EXPECT_EQ(out[0], c.left);
    EXPECT_EQ(out[1], -c.left);
    EXPECT_EQ(read_pos, c.read_pos_after);
    EXPECT_EQ(frac, c.frac);
  }
}

// The capture's rate sets the step; a ratio reads a little faster or slower.
TEST_F(IndexedRing, StepIsTheCapturesRateOverTheDevicesTimesTheRatio) {
  struct Case {
    std::uint32_t source_rate;
    double ratio;
    double step;
  };
  // The step is source_rate / 48000 times the ratio: 44100 gives 0.91875 and 96000 gives 2.0; a
  // source rate of 0 keeps 48000, and a ratio of 0 is read as 1.
  const Case cases[] = {
      {44100, 1.0, 44100.0 / 48000.0}, {96000, 1.0, 2.0},     {0, 1.0, 1.0},      // no rate: 48000 stays
      {48000, 1.005, 1.005},           {48000, 0.995, 0.995}, {48000, 0.0, 1.0},  // no ratio: nominal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_rate);
    SCOPED_TRACE(c.ratio);
    ring = std::make_unique<MixBuffer>();
    ring->lock().set_source_rate(c.source_rate);
    write_indexed(60000);
    std::uint64_t read_pos = 10000;
    double frac = 0.0;
    std::vector<float> out(2 * 100, kUntouched);
    ring->lock().read_resampled(out, 48000, 2, read_pos, frac, c.ratio);
    for (int i = 0; i < 100; ++i) ASSERT_NEAR(out[2 * i], 10000.0 + i * c.step, 2e-3) << i;
    // Position and fraction together advance by 100 steps, for example 10000 + 100 * 0.91875 =
    // 10091.875 at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(read_pos) + frac, 10000.0 + 100 * c.step, 1e-6);
  }
}

// Reader at 1990, writer at 2000, 20 frames: the 10 at or past the writer read silence and are
// counted, yet read_pos still ends at 2010.
TEST_F(IndexedRing, ALateWriteIsPassedOverNotWaitedFor) {
  write_indexed(2000);
  std::uint64_t read_pos = 1990;
  double frac = 0.0;
  std::vector<float> out(2 * 20, kUntouched);
  EXPECT_EQ(ring->lock().read_resampled(out, 48000, 2, read_pos, frac), 10u);
  // Frames 1990..1998 interpolate normally; 1999 mixes with the empty slot after it.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[2 * i], 1990.0f + i);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(out[2 * i], 0.0f) << "silence where nothing was written";
  EXPECT_EQ(read_pos, 2010u) << "the reader kept its pace";

  // The reader does not go back for frames 2000 to 2009; it goes on at 2010 with real data and
  // counts none as unwritten.
  write_indexed(15);  // the late frames 2000..2014 arrive
  out.assign(2 * 5, kUntouched);
  EXPECT_EQ(ring->lock().read_resampled(out, 48000, 2, read_pos, frac), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[2 * i], 2010.0f + i) << "no lasting delay";
  EXPECT_EQ(read_pos, 2015u);
}

// Writes carry a time in ns; a gap of exactly kStaleWriteNs is on time, but a gap of three times
// it starts a new run, moving valid_from to that write's first frame, 2000. Reading 1990 to 2009
// then gives silence for the old run and data for the new one, with no frame counted as unwritten.
TEST_F(IndexedRing, WhatAStoppedCaptureWroteIsNotPlayedAfterItsNextWrite) {
  std::vector<float> block(2 * 1000, 0.5f);
  ring->lock().write_frames(block, 2, 1'000'000'000);
  ring->lock().write_frames(block, 2, 1'000'000'000 + MixBuffer::kStaleWriteNs);  // on time
  EXPECT_EQ(ring->lock().valid_from(), 0u);
  ring->lock().write_frames(block, 2, 1'000'000'000 + 3 * MixBuffer::kStaleWriteNs);  // after a stop
  EXPECT_EQ(ring->lock().valid_from(), 2000u);

  std::uint64_t read_pos = 1990;
  double frac = 0.0;
  std::vector<float> out(2 * 20, kUntouched);
  EXPECT_EQ(ring->lock().read_resampled(out, 48000, 2, read_pos, frac), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], 0.0f) << "the earlier run: " << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(out[2 * i], 0.5f) << "the new run: " << i;
}

// At frac 0.5 frame 9 mixes with slot 10: (9 + 0) / 2 = 4.5; after a wrap the same slot holds
// stale frame 10, giving (96009 + 10) / 2.
TEST_F(IndexedRing, NewestFrameInterpolatesWithTheSlotAfterIt) {
  write_indexed(10);
  std::uint64_t read_pos = 9;
  double frac = 0.5;
  EXPECT_EQ(read_one(read_pos, frac).first, 4.5f) << "slot 10 is still 0.0";

  ring = std::make_unique<MixBuffer>();
  write_indexed(MixBuffer::kFrames + 10);
  read_pos = MixBuffer::kFrames + 9;
  frac = 0.5;
  // Slot 10 holds frame 10, written 96000 frames before the reader's next one.
  EXPECT_EQ(read_one(read_pos, frac).first, 48009.5f);
}

// With no source rate the step is 48000 over the output rate, and rates below 8000 are read as
// 8000: both 4000 and 8000 Hz step 6.0, and 96000 Hz steps 0.5.
TEST_F(IndexedRing, StepFollowsTheOutputRateWithAFloorOf8000Hz) {
  struct Case {
    std::uint32_t rate;
    double step;
  };
  const Case cases[] = {{4000, 6.0}, {8000, 6.0}, {44100, 48000.0 / 44100.0}, {48000, 1.0}, {96000, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ring = std::make_unique<MixBuffer>();
    write_indexed(3000);
    std::uint64_t read_pos = 1000;
    double frac = 0.0;
    constexpr int kOut = 100;
    std::vector<float> out(2 * kOut, kUntouched);
    ring->lock().read_resampled(out, c.rate, 2, read_pos, frac);
    for (int i = 0; i < kOut; ++i) {
      // On an index ramp the interpolated value is the fractional position itself.
      EXPECT_NEAR(out[2 * i], 1000.0 + i * c.step, 1e-3) << i;
    }
    const double end = 1000.0 + kOut * c.step;
    // The small epsilon keeps floor from dropping a whole-number end that floating point put just
    // below it.
    EXPECT_EQ(read_pos, static_cast<std::uint64_t>(std::floor(end + 1e-9)));
    EXPECT_NEAR(frac, end - std::floor(end + 1e-9), 1e-9);
    EXPECT_GE(frac, 0.0);
    EXPECT_LT(frac, 1.0);
  }
}

// At 8000 Hz the step is 6: reads at 4990 and 4996 hit written frames, 5002 is past the writer at
// 5000 and counts once, and read_pos ends at 5008.
TEST_F(IndexedRing, LargeStepsCanPassTheWriter) {
  write_indexed(5000);
  std::uint64_t read_pos = 4990;
  double frac = 0.0;
  std::vector<float> out(2 * 3, kUntouched);
  EXPECT_EQ(ring->lock().read_resampled(out, 8000, 2, read_pos, frac), 1u);
  EXPECT_EQ(out[0], 4990.0f);
  EXPECT_EQ(out[2], 4996.0f);
  EXPECT_EQ(out[4], 0.0f) << "5002 is past the writer";
  EXPECT_EQ(read_pos, 5008u);
}

// Left 0.5 and right 0.25: mono output averages them to 0.375, stereo copies them, and six
// channels put them on channels 0 and 1 and zero the rest.
TEST_F(IndexedRing, MapsStereoOntoTheDeviceChannels) {
  struct Case {
    std::size_t channels;
    std::vector<float> frame;  // every output frame
  };
  // Left and right differ so that mono folding shows.
  std::vector<float> custom(2 * 2000);
  for (std::size_t k = 0; k < 2000; ++k) {
    custom[2 * k] = 0.5f;
    custom[2 * k + 1] = 0.25f;
  }
  ring->lock().write_frames(custom, 2);
  const Case cases[] = {
      {1, {0.375f}},
      {2, {0.5f, 0.25f}},
      {6, {0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    std::uint64_t read_pos = 1000;
    double frac = 0.0;
    // Three frames and, where it is not a whole frame, one spare sample that stays untouched.
    const bool spare = c.channels > 1;
    std::vector<float> out(3 * c.channels + (spare ? 1 : 0), kUntouched);
    ring->lock().read_resampled(out, 48000, c.channels, read_pos, frac);
    for (std::size_t f = 0; f < 3; ++f)
      for (std::size_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(out[f * c.channels + ch], c.frame[ch]);
    if (spare) {
      EXPECT_EQ(out.back(), kUntouched);
    }
    EXPECT_EQ(read_pos, 1003u);
  }
}

// Five samples cannot hold one six-channel frame, so nothing is written and read_pos and frac stay
// as they were.
TEST_F(IndexedRing, BufferShorterThanOneFrameIsLeftAlone) {
  write_indexed(5000);
  std::uint64_t read_pos = 0;
  double frac = 0.5;
  std::vector<float> out(5, kUntouched);
  ring->lock().read_resampled(out, 48000, 6, read_pos, frac);
  for (float v : out) EXPECT_EQ(v, kUntouched);
  EXPECT_EQ(read_pos, 0u) << "nor does the reader move";
  EXPECT_EQ(frac, 0.5);
}

}  // namespace
}  // namespace sonaquill
