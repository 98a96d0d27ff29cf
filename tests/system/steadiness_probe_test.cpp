// The steadiness analysis on made-up recordings whose latency, gaps and drift are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "system/steadiness_probe.h"

namespace sonaquill::test {
namespace {

constexpr double kMs = kSteadinessRate / 1000.0;  // samples per millisecond
constexpr std::size_t kLength = 8 * kSteadinessRate;
constexpr std::size_t kFrom = kSteadinessRate;  // the analysis starts after 1 s

struct Stretch {
  double at_ms;
  double length_ms;
};

std::vector<float> noise_input(const std::vector<Stretch>& silences = {}) {
  std::vector<float> x(kLength);
  for (std::size_t n = 0; n < kLength; ++n) x[n] = steadiness_noise(n);
  for (const Stretch& s : silences) {
    for (auto n = static_cast<std::size_t>(s.at_ms * kMs); n < static_cast<std::size_t>((s.at_ms + s.length_ms) * kMs);
         ++n)
      x[n] = 0.0f;
  }
  return x;
}

// The input heard `latency_ms(t)` later (linear interpolation between samples), with silent
// stretches where a player would have had nothing to play.
std::vector<float> heard(const std::vector<float>& input, const std::function<double(double seconds)>& latency_ms,
                         const std::vector<Stretch>& gaps = {}) {
  std::vector<float> y(input.size(), 0.0f);
  for (std::size_t m = 0; m < y.size(); ++m) {
    const double at = static_cast<double>(m) - latency_ms(static_cast<double>(m) / kSteadinessRate) * kMs;
    if (at < 0) continue;
    const auto i = static_cast<std::size_t>(at);
    const double frac = at - static_cast<double>(i);
    if (i + 1 >= input.size()) continue;
    y[m] = static_cast<float>((1.0 - frac) * input[i] + frac * input[i + 1]);
  }
  for (const Stretch& g : gaps) {
    for (auto m = static_cast<std::size_t>(g.at_ms * kMs); m < static_cast<std::size_t>((g.at_ms + g.length_ms) * kMs);
         ++m)
      y[m] = 0.0f;
  }
  return y;
}

struct TrackCase {
  const char* name;
  std::function<double(double)> latency_ms;
  std::vector<Stretch> output_gaps;
  std::vector<Stretch> input_silences;
  bool silent_output;
  // Expected.
  std::size_t gaps;
  double silent_ms;
  std::size_t input_gaps;
  double min_ms;
  double max_ms;
  double matched_share;
};

void PrintTo(const TrackCase& c, std::ostream* out) { *out << c.name; }

class TrackAnalysis : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackAnalysis, FindsLatencyGapsAndDrift) {
  const TrackCase& c = GetParam();
  const std::vector<float> input = noise_input(c.input_silences);
  std::vector<float> output = heard(input, c.latency_ms, c.output_gaps);
  if (c.silent_output) std::ranges::fill(output, 0.0f);
  SteadinessOptions options;
  options.from = kFrom;

  const TrackFigures f = analyse_track(c.name, input, output, options);
  SCOPED_TRACE(describe({f}));
  EXPECT_EQ(f.latency_ms.size(), (kLength - kFrom) / options.window);
  EXPECT_EQ(f.gaps, c.gaps);
  EXPECT_NEAR(f.silent_ms, c.silent_ms, 0.05);
  EXPECT_EQ(f.input_gaps, c.input_gaps);
  EXPECT_NEAR(f.matched_share, c.matched_share, 1e-9);
  if (c.matched_share > 0) {
    EXPECT_NEAR(f.latency.min, c.min_ms, 0.1);
    EXPECT_NEAR(f.latency.max, c.max_ms, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, TrackAnalysis,
    ::testing::Values(
        TrackCase{"steady", [](double) { return 30.0; }, {}, {}, false, 0, 0.0, 0, 30.0, 30.0, 1.0},
        // 2 and 10 ms gaps count; 0.5 ms is below the 1 ms a gap needs.
        TrackCase{"gaps",
                  [](double) { return 45.5; },
                  {{2000, 2}, {4000, 10}, {6030, 0.5}},
                  {},
                  false,
                  2,
                  12.0,
                  0,
                  45.5,
                  45.5,
                  1.0},
        // A reader falling back 100 ms at 4 s: found again by the full search.
        TrackCase{"jump", [](double t) { return t < 4.0 ? 20.0 : 120.0; }, {}, {}, false, 0, 0.0, 0, 20.0, 120.0, 1.0},
        // 1000 ppm slow: 1 ms later every second.
        TrackCase{"drift", [](double t) { return 20.0 + t; }, {}, {}, false, 0, 0.0, 0, 21.02, 27.92, 1.0},
        // Silence the input had is heard, and is not the output's gap; the window holding 40 ms
        // of it has no sounding piece long enough to place it.
        TrackCase{"input silent",
                  [](double) { return 30.0; },
                  {},
                  {{3000, 5}, {5000, 40}},
                  false,
                  0,
                  0.0,
                  2,
                  30.0,
                  30.0,
                  69.0 / 70.0},
        // A gap right where the input was silent elsewhere still counts.
        TrackCase{"gap apart from input silence",
                  [](double) { return 30.0; },
                  {{3200, 5}},
                  {{3000, 5}},
                  false,
                  1,
                  5.0,
                  1,
                  30.0,
                  30.0,
                  1.0},
        TrackCase{"silent output", [](double) { return 30.0; }, {}, {}, true, 1, 7000.0, 0, 0.0, 0.0, 0.0}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

struct PairCase {
  const char* name;
  std::function<double(double)> b_latency_ms;
  double offset_ms;
  double max_error_ms;
};

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class PairAnalysis : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairAnalysis, MeasuresHowFarTwoOutputsStrayApart) {
  const PairCase& c = GetParam();
  const std::vector<float> input = noise_input();
  SteadinessOptions options;
  options.from = kFrom;
  const TrackFigures a = analyse_track("a", input, heard(input, [](double) { return 30.0; }), options);
  const TrackFigures b = analyse_track("b", input, heard(input, c.b_latency_ms), options);
  const PairFigures p = compare_pair(a, b, c.offset_ms);
  EXPECT_EQ(p.compared, a.latency_ms.size());
  EXPECT_NEAR(p.max_error_ms, c.max_error_ms, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Synthetic, PairAnalysis,
                         ::testing::Values(PairCase{"same", [](double) { return 30.0; }, 0.0, 0.0},
                                           PairCase{"apart", [](double t) { return t < 5.0 ? 30.0 : 31.5; }, 0.0, 1.5},
                                           PairCase{"delayed", [](double) { return 130.0; }, 100.0, 0.0},
                                           PairCase{"delay_off", [](double) { return 127.0; }, 100.0, 3.0},
                                           // 500 ppm: 0.5 ms more every second, up to the last window.
                                           PairCase{"drifting", [](double t) { return 30.0 + 0.5 * t; }, 0.0, 3.95}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonaquill::test
