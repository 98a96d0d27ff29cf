// Outputs play the captured sound at its own pitch, without gaps, whatever rates the capture
// and the output run at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/audio_manager.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using test::endpoint;
using test::key_of;
using test::record;

struct RateCase {
  std::uint32_t capture_rate;
  std::uint32_t output_rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.capture_rate << " Hz into " << c.output_rate << " Hz"; }

class CaptureRate : public testing::TestWithParam<RateCase> {};

// The tone's frequency from the median time between positive-going zero crossings
// (interpolated between samples), so that gaps do not average a wrong pitch away.
double measured_frequency(const std::vector<float>& left, std::uint32_t rate) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < left.size(); ++i) {
    if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
      crossings.push_back(static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]));
    }
  }
  if (crossings.size() < 3) return 0.0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::ranges::nth_element(periods, periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2));
  return rate / periods[periods.size() / 2];
}

TEST_P(CaptureRate, OutputKeepsThePitchAndHasNoGaps) {
  const RateCase c = GetParam();
  // Not a whole number of cycles in 10 ms, so a skip or a repeat of whole buffers shows too.
  constexpr double kTone = 997.0;
  constexpr float kAmplitude = 0.5f;
  fake::FakeAudioIo io;
  fake::FakeClock clock;
  io.add_device(endpoint("Sonaquill Virtual Speaker", {2, c.capture_rate, audio_io::SampleFormat::F32}));
  io.add_device(endpoint("Speakers", {2, c.output_rate, audio_io::SampleFormat::F32}));
  AudioManager engine{io, clock, 1.0f, false, ToneType::SystemLoopback};
  ASSERT_TRUE(engine.start_streams(
      std::vector{record("v", "Sonaquill Virtual Speaker", DeviceType::Virtual), record("s", "Speakers")}));
  const std::uint64_t output = io.output_stream_on(key_of("Speakers"))->id;

  // Both sides move in steps of 10 ms; the capture starts 30 ms ahead, as a real one does.
  std::size_t captured = 0;
  auto capture_10ms = [&] {
    std::vector<float> packet;
    for (std::uint32_t i = 0; i < c.capture_rate / 100; ++i, ++captured) {
      const float x =
          kAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * kTone * captured / c.capture_rate));
      packet.insert(packet.end(), {x, x});
    }
    io.play_into(key_of("Sonaquill Virtual Speaker"), packet);
  };
  for (int i = 0; i < 3; ++i) capture_10ms();
  std::vector<float> left;
  for (int step = 0; step < 100; ++step) {
    ASSERT_TRUE(io.pump(output, c.output_rate / 100));
    const std::vector<float> rendered = io.output_stream_on(key_of("Speakers"))->last_f32;
    for (std::size_t i = 0; i < rendered.size(); i += 2) left.push_back(rendered[i]);
    capture_10ms();
  }

  EXPECT_NEAR(measured_frequency(left, c.output_rate), kTone, 0.5);
  // No sample jumps further than the tone itself moves between two samples: a gap, a repeat
  // or a skip would.
  const float max_step = 1.02f * kAmplitude * static_cast<float>(2.0 * std::numbers::pi * kTone / c.output_rate);
  float largest = 0.0f;
  for (std::size_t i = 1; i < left.size(); ++i) largest = std::max(largest, std::fabs(left[i] - left[i - 1]));
  EXPECT_LE(largest, max_step);
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureRate,
                         testing::Values(RateCase{48000, 48000}, RateCase{48000, 44100}, RateCase{44100, 48000},
                                         RateCase{44100, 44100}));

}  // namespace
}  // namespace sonaquill
