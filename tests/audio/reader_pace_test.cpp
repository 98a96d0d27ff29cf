#include "audio/reader_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/output_stream.h"

namespace sonaquill {
namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint64_t kCycle = 8192;  // 170 ms, far more than any latency here

float sample_of(std::uint64_t p) { return static_cast<float>(p % kCycle + 1) / 16384.0f; }

// A capture and output devices on one simulated time line. The capture writes the ring in
// chunks, each frame holding its own position (modulo kCycle, kept small so that the chain's
// clipper passes it untouched; the right channel half a cycle on, so that one of the two is
// always far from its wrap, where interpolation would mix both ends), so a played sample names
// the moment it was captured: frame p was captured at p / 48000 s. An output device plays continuously at its
// own clock and asks for each buffer `lead` ahead of playing it (or, out of rhythm, as `leads`
// says), telling how much it holds queued ahead of it; a buffer the callback cuts short
// is asked for again right after the capture's next write and at the device's next request (10
// ms on), and whatever is still missing when it plays is silence. A played sample's latency is
// when it plays minus when it was captured.
class PacedOutputs : public ::testing::Test {
 protected:
  struct Output {
    std::unique_ptr<OutputCallbackState> state;
    std::size_t frames;               // per buffer
    double drift;                     // the device's clock: 1e-4 is 100 ppm fast
    std::int64_t lead;                // how long before a buffer plays it is asked for, in the device's rhythm
    std::vector<std::int64_t> leads;  // when set: the leads of successive buffers, in turn
    std::size_t played = 0;           // buffers
    std::int64_t next_play;
    std::optional<std::int64_t> stall_at;  // the next request after this comes `stall` late
    std::int64_t stall = 0;
    // Every `late_every`-th request comes `late_by` late: the output's thread woke late, which
    // the device's queue report does not show (it says what was queued when it asked).
    std::size_t late_every = 0;
    std::int64_t late_by = 0;
    // Latency of every played sample that was sound, in ms, with the time it played.
    std::vector<std::pair<std::int64_t, double>> latency;
    std::int64_t silent_ns = 0;  // silence after the first sound
    std::vector<float> buffer;   // the buffer being filled
    std::size_t filled = 0;      // its frames written so far
    bool pending = false;        // cut short, asked again at retry_at
    std::int64_t retry_at = 0;
    std::size_t short_writes = 0;
    bool whole_buffers = false;  // the device needs every buffer whole (its queue is low)
  };

  Output& add_output(std::size_t frames, std::int64_t phase, double drift = 0.0, std::int64_t lead = 20 * kMs) {
    auto& out = outputs.emplace_back();
    out.state = std::make_unique<OutputCallbackState>(RenderVariant::F32, mix, std::make_shared<StreamCells>(), 2,
                                                      48000, clock);
    out.state->cells->volume.store(1.0f);
    out.frames = frames;
    out.drift = drift;
    out.lead = lead;
    out.next_play = 100 * kMs + phase;
    return out;
  }

  // The capture writes every `chunk` what was captured up to then (`jitter` early and late by
  // turns); between `stop_from` and `stop_until` it writes nothing, and what it captured then
  // is delivered all at once at the end (a stall), or never (`drop_stopped`: a stop).
  void run_until(std::int64_t end) {
    while (true) {
      std::int64_t t = next_capture;
      Output* due = nullptr;
      for (Output& out : outputs) {
        const std::int64_t ask = out.pending ? std::min(out.retry_at, out.next_play)
                                             : out.next_play - lead_of(out) +
                                                   (out.stall_at && out.next_play >= *out.stall_at ? out.stall : 0) +
                                                   lateness(out);
        if (ask < t) {
          t = ask;
          due = &out;
        }
      }
      if (t >= end) return;
      clock.set(kUnixEpochFileTime + static_cast<FileTime>(t / 100));
      if (due == nullptr) {
        capture_at(t);
        for (Output& out : outputs) {
          if (out.pending) serve(out, t);
        }
      } else {
        serve(*due, t);
      }
    }
  }

  void capture_at(std::int64_t t) {
    const bool stopped = t >= stop_from && t < stop_until;
    const std::uint64_t upto = position_at(t);
    if (!stopped && upto > captured) {
      if (drop_stopped && captured < position_at(stop_until) && upto > position_at(stop_until)) {
        captured = position_at(stop_until);  // a stop: those frames never come
      }
      block.clear();
      for (std::uint64_t p = captured; p < upto; ++p) {
        block.push_back(sample_of(p));
        block.push_back(sample_of(p + kCycle / 2));
      }
      mix->lock().write_frames(block, 2, clock.steady_ns());
      captured = upto;
    }
    ++chunks;
    next_capture += chunk + (chunks % 2 == 0 ? jitter : -jitter);
  }

  // The frame's position modulo kCycle from a played pair. Where the two channels disagree one
  // of them was interpolated across its wrap; the other then stands mid-cycle.
  static std::optional<double> decode(float left, float right) {
    const double cycle = static_cast<double>(kCycle);
    const double l = static_cast<double>(left) * 16384.0 - 1.0;
    const double r = std::fmod(static_cast<double>(right) * 16384.0 - 1.0 + cycle / 2, cycle);
    const double apart = std::fabs(l - r);
    if (std::min(apart, cycle - apart) < 2.0) return l;
    const auto mid = [&](double v) { return std::fabs(v - cycle / 2) < cycle / 4; };
    const double r_own = static_cast<double>(right) * 16384.0 - 1.0;
    if (mid(l) == mid(r_own)) return std::nullopt;
    return mid(l) ? l : r;
  }

  static std::int64_t lead_of(const Output& out) {
    return out.leads.empty() ? out.lead : out.leads[out.played % out.leads.size()];
  }

  static std::int64_t lateness(const Output& out) {
    return out.late_every > 0 && out.played % out.late_every == out.late_every - 1 ? out.late_by : 0;
  }

  static std::size_t frames_in(std::int64_t ns) {
    return static_cast<std::size_t>(static_cast<double>(ns) * kRate / 1e9);
  }

  static std::uint64_t position_at(std::int64_t t) {
    return static_cast<std::uint64_t>(static_cast<double>(t) * kRate / 1e9);
  }

  void serve(Output& out, std::int64_t t) {
    if (!out.pending) {
      if (out.stall_at && out.next_play >= *out.stall_at) {
        out.next_play += out.stall;  // the device waited for the late buffer
        out.stall_at.reset();
      }
      out.buffer.assign(2 * out.frames, 0.0f);
      out.filled = 0;
    }
    if (t < out.next_play) {
      const std::span<float> rest = std::span(out.buffer).subspan(2 * out.filled);
      const audio_io::OutputRequest request{
          .required = out.whole_buffers ? rest.size() : 0,
          .queued = frames_in(out.next_play - t + (out.filled == 0 ? lateness(out) : 0)) + out.filled,
          .usual_queued = frames_in(out.lead),
      };
      const std::size_t wrote = render_output_f32(*out.state, rest, request);
      EXPECT_EQ(wrote % 2, 0u) << "whole frames";
      out.filled += wrote / 2;
    }
    out.pending = out.filled < out.frames && t < out.next_play;
    if (out.pending) {
      ++out.short_writes;
      out.retry_at = t + 10 * kMs;
      return;
    }
    play(out);
  }

  void play(Output& out) {
    const std::vector<float>& buffer = out.buffer;
    const double frame_ns = 1e9 / (kRate * (1.0 + out.drift));
    for (std::size_t j = 0; j < out.frames; ++j) {
      const auto played = out.next_play + static_cast<std::int64_t>(static_cast<double>(j) * frame_ns);
      if (buffer[2 * j] != 0.0f) {
        const auto cycle_pos = decode(buffer[2 * j], buffer[2 * j + 1]);
        if (!cycle_pos) continue;
        // The whole number of cycles that puts the frame closest before the time it plays.
        const double played_frames = static_cast<double>(played) * kRate / 1e9;
        const double cycles = std::floor((played_frames - *cycle_pos) / static_cast<double>(kCycle));
        const double position = *cycle_pos + cycles * static_cast<double>(kCycle);
        out.latency.emplace_back(played, (played_frames - position) * 1000.0 / kRate);
      } else if (!out.latency.empty()) {
        out.silent_ns += static_cast<std::int64_t>(frame_ns);
      }
    }
    out.next_play += static_cast<std::int64_t>(static_cast<double>(out.frames) * frame_ns);
    ++out.played;
  }

  // Latencies (ms) of the samples played in [from, to).
  static std::vector<double> latencies(const Output& out, std::int64_t from, std::int64_t to) {
    std::vector<double> found;
    for (const auto& [when, ms] : out.latency) {
      if (when >= from && when < to) found.push_back(ms);
    }
    return found;
  }
  static double spread(const std::vector<double>& v) {
    const auto [lo, hi] = std::ranges::minmax(v);
    return hi - lo;
  }
  static double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  }

  fake::FakeClock clock;
  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  std::deque<Output> outputs;  // references stay valid as outputs are added
  std::vector<float> block;
  std::uint64_t captured = 0;
  std::uint64_t chunks = 0;
  std::int64_t next_capture = 10 * kMs;
  std::int64_t chunk = 10 * kMs;
  std::int64_t jitter = 0;
  std::int64_t stop_from = -1;
  std::int64_t stop_until = -1;
  bool drop_stopped = false;
};

TEST_F(PacedOutputs, OutputsOfEveryBufferSizeAndPhasePlayTogetherAtTheTargetDistance) {
  struct Case {
    const char* name;
    std::int64_t chunk;
    std::int64_t jitter;
  };
  const Case cases[] = {
      {"10 ms capture chunks", 10 * kMs, 0},
      {"5 ms chunks, 2 ms early and late by turns", 5 * kMs, 2 * kMs},
      {"5 ms capture chunks", 5 * kMs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outputs.clear();
    mix = std::make_shared<MixBuffer>();
    captured = chunks = 0;
    next_capture = 10 * kMs;
    chunk = c.chunk;
    jitter = c.jitter;
    add_output(480, 0);
    add_output(256, 3 * kMs + 123'456);
    add_output(441, 7 * kMs);
    run_until(3000 * kMs);

    std::vector<double> means;
    for (const Output& out : outputs) {
      const auto settled = latencies(out, 1000 * kMs, 3000 * kMs);
      ASSERT_FALSE(settled.empty());
      EXPECT_LT(spread(settled), 0.5) << "the latency holds";
      EXPECT_EQ(out.silent_ns, 0) << "no gap";
      EXPECT_EQ(out.state->cells->late_buffers.load(), 0u);
      means.push_back(mean(settled));
    }
    EXPECT_LT(spread(means), 1.0) << "outputs play together";
    // The target distance plus the device's lead, plus half a chunk on average for a capture
    // that delivers a chunk's worth at once.
    // The device's lead plus the target distance: one capture chunk, the longest buffer
    // (10 ms) and the margin.
    EXPECT_NEAR(means[0], 20.0 + static_cast<double>(c.chunk) / 1e6 + 10.0 + MixBuffer::kLagMarginNs / 1e6, 1.0);
  }
}

// A device that asks for some buffers late, with less queued (a sound server whose blocks fall
// out of step with the stream's period asks for one and a half periods every third time), plays
// those sooner: measured only by when it asks, its reader would settle ahead of the others'.
TEST_F(PacedOutputs, AnOutputAskedForOutOfRhythmPlaysWithTheOthers) {
  chunk = 5 * kMs;
  Output& steady = add_output(480, 0);
  Output& uneven = add_output(480, 0);
  uneven.leads = {20 * kMs, 20 * kMs, 15 * kMs};
  run_until(4000 * kMs);
  const auto a = latencies(steady, 1500 * kMs, 4000 * kMs);
  const auto b = latencies(uneven, 1500 * kMs, 4000 * kMs);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(mean(b), mean(a), 0.3) << "the outputs play together";
  EXPECT_LT(spread(b), 0.5) << "the latency holds";
  EXPECT_EQ(uneven.silent_ns, 0);
}

// The output's thread wakes 4 ms late for every third buffer. Those wake-ups find the writer
// further on, but their buffers play no later: the reader must not move for them.
TEST_F(PacedOutputs, WakeUpsThatComeLateDoNotMoveTheReader) {
  chunk = 5 * kMs;
  Output& steady = add_output(480, 0);
  Output& late = add_output(480, 0);
  late.late_every = 3;
  late.late_by = 4 * kMs;
  run_until(4000 * kMs);
  const auto a = latencies(steady, 1500 * kMs, 4000 * kMs);
  const auto b = latencies(late, 1500 * kMs, 4000 * kMs);
  ASSERT_FALSE(a.empty() || b.empty());
  EXPECT_NEAR(mean(b), mean(a), 0.3) << "the outputs play together";
  EXPECT_LT(spread(b), 0.5) << "the latency holds";
  EXPECT_EQ(late.silent_ns, 0);
}

TEST_F(PacedOutputs, DeviceClockDriftIsReadAwayWithoutJumps) {
  chunk = 5 * kMs;
  for (const double drift : {3e-4, -3e-4}) {
    SCOPED_TRACE(drift);
    outputs.clear();
    mix = std::make_shared<MixBuffer>();
    captured = chunks = 0;
    next_capture = 10 * kMs;
    Output& out = add_output(480, 0, drift);
    run_until(60'000 * kMs);
    const auto settled = latencies(out, 2000 * kMs, 60'000 * kMs);
    EXPECT_LT(spread(settled), 1.5) << "without correction it would move by 18 ms";
    EXPECT_EQ(out.silent_ns, 0);
    // Once the reader has settled (its first second, when it may still move by a fraction of a
    // millisecond), consecutive samples never skip or repeat: positions move by one step ± the
    // correction.
    for (std::size_t i = 1; i < out.latency.size(); ++i) {
      if (out.latency[i - 1].first < 1500 * kMs) continue;
      ASSERT_LT(std::fabs(out.latency[i].second - out.latency[i - 1].second), 0.05) << "a jump at " << i;
    }
  }
}

// Two devices whose clocks drift apart, one slow and one fast: each reader starts reading
// faster or slower well before its own error nears half a millisecond, so the two never stray a
// millisecond apart.
TEST_F(PacedOutputs, OutputsOnClocksThatDriftApartStayWithinAMillisecond) {
  chunk = 5 * kMs;
  for (const double drift : {5e-5, 1e-4, 3e-4}) {
    SCOPED_TRACE(drift);
    outputs.clear();
    mix = std::make_shared<MixBuffer>();
    captured = chunks = 0;
    next_capture = 10 * kMs;
    Output& slow = add_output(480, 0, -drift);
    Output& fast = add_output(441, 3 * kMs, drift);
    run_until(20'000 * kMs);
    double widest = 0.0;
    for (std::int64_t from = 2000 * kMs; from < 20'000 * kMs; from += 100 * kMs) {
      const auto a = latencies(slow, from, from + 100 * kMs);
      const auto b = latencies(fast, from, from + 100 * kMs);
      ASSERT_FALSE(a.empty() || b.empty());
      widest = std::max(widest, std::fabs(mean(a) - mean(b)));
    }
    EXPECT_LT(widest, 1.0) << "the outputs strayed apart";
    EXPECT_EQ(slow.silent_ns + fast.silent_ns, 0);
  }
}

TEST_F(PacedOutputs, ALateCaptureCostsAGapAndNoLastingLatency) {
  Output& out = add_output(480, 0);
  stop_from = 1000 * kMs;  // 80 ms without a write, then everything at once
  stop_until = 1080 * kMs;
  run_until(3000 * kMs);
  const double before = mean(latencies(out, 500 * kMs, 1000 * kMs));
  const double after = mean(latencies(out, 1500 * kMs, 3000 * kMs));
  EXPECT_NEAR(after, before, 0.5);
  EXPECT_GT(out.silent_ns, 40 * kMs);
  EXPECT_LT(out.silent_ns, 90 * kMs);
  EXPECT_GT(out.state->cells->late_buffers.load(), 0u);
}

// A buffer that reaches past the capture is cut short and finished when the capture comes:
// the device's queue takes up the wait, so nothing is lost and the latency does not move. A
// device whose queue is too low to wait gets its whole buffer, with silence for what is missing.
TEST_F(PacedOutputs, ACaptureLateByLessThanTheHoldCostsNothing) {
  for (const bool whole_buffers : {false, true}) {
    SCOPED_TRACE(whole_buffers ? "the device needs whole buffers" : "the device can wait");
    outputs.clear();
    mix = std::make_shared<MixBuffer>();
    captured = chunks = 0;
    next_capture = 10 * kMs;
    chunk = 5 * kMs;
    Output& even = add_output(480, 0);
    Output& odd = add_output(441, 7 * kMs);
    stop_from = 2000 * kMs;  // 18 ms without a write, then everything at once
    stop_until = 2018 * kMs;
    for (Output* out : {&even, &odd}) out->whole_buffers = whole_buffers;
    run_until(3000 * kMs);
    for (const Output* out : {&even, &odd}) {
      EXPECT_LT(spread(latencies(*out, 500 * kMs, 3000 * kMs)), 0.5) << "the latency holds";
      if (whole_buffers) {
        EXPECT_EQ(out->short_writes, 0u);
        EXPECT_GT(out->silent_ns, 0) << "a gap";
        EXPECT_GT(out->state->cells->late_buffers.load(), 0u);
      } else {
        EXPECT_GT(out->short_writes, 0u) << "the capture was late for this output";
        EXPECT_EQ(out->silent_ns, 0) << "no gap";
        EXPECT_EQ(out->state->cells->late_buffers.load(), 0u);
      }
    }
  }
}

TEST_F(PacedOutputs, AStalledOutputComesBackToTheTargetDistanceAtOnce) {
  Output& out = add_output(480, 0);
  Output& other = add_output(480, 0);
  out.stall_at = 1000 * kMs;  // its thread is 50 ms late once; the device waits for it
  out.stall = 50 * kMs;
  run_until(3000 * kMs);
  const auto after = latencies(out, 1200 * kMs, 3000 * kMs);
  EXPECT_LT(spread(after), 0.5);
  EXPECT_NEAR(mean(after), mean(latencies(other, 1200 * kMs, 3000 * kMs)), 1.0) << "back in step with the other";
}

// A paused output is called again a second later: its first buffer must not be the sound it
// would have played a second ago.
TEST_F(PacedOutputs, AfterAPauseNothingStaleIsPlayed) {
  Output& out = add_output(480, 0);
  out.stall_at = 1000 * kMs;
  out.stall = 1000 * kMs;
  run_until(3000 * kMs);
  const double before = mean(latencies(out, 500 * kMs, 1000 * kMs));
  const auto after = latencies(out, 2000 * kMs, 3000 * kMs);
  ASSERT_FALSE(after.empty());
  // Latencies are known modulo kCycle: a stale buffer shows up below as well as above.
  const auto [lowest, highest] = std::ranges::minmax(after);
  EXPECT_GT(lowest, before - 1.0) << "a stale buffer after the pause";
  EXPECT_LT(highest, before + 1.0) << "a stale buffer after the pause";
  EXPECT_NEAR(mean(after), before, 0.5);
}

TEST_F(PacedOutputs, ACaptureThatStopsAndStartsAgainPlaysWithTheSameLatency) {
  Output& out = add_output(480, 0);
  stop_from = 1000 * kMs;  // nothing for a second, and what was not captured never comes
  stop_until = 2000 * kMs;
  drop_stopped = true;
  run_until(4000 * kMs);
  const double before = mean(latencies(out, 500 * kMs, 1000 * kMs));
  const auto after = latencies(out, 2500 * kMs, 4000 * kMs);
  EXPECT_NEAR(mean(after), before, 0.5);
  EXPECT_LT(spread(after), 0.5);
}

// Before the capture's first write there is nothing to be behind of: silence, in place.
TEST(ReaderPace, WaitsForTheCapturesFirstWrite) {
  fake::FakeClock clock;
  MixBuffer mix;
  ReaderPace pace;
  const double buffer_ns = 1e6;
  {
    auto ring = mix.lock();
    pace_reader(pace, ring, clock.steady_ns(), buffer_ns);
  }
  EXPECT_FALSE(pace.anchored);

  std::vector<float> block(2 * 100, 0.5f);  // 2 ms: less than the target distance
  mix.lock().write_frames(block, 2, clock.steady_ns());
  {
    auto ring = mix.lock();
    pace_reader(pace, ring, clock.steady_ns(), buffer_ns);
  }
  EXPECT_FALSE(pace.anchored);

  block.assign(2 * 2000, 0.5f);
  mix.lock().write_frames(block, 2, clock.steady_ns());
  auto ring = mix.lock();
  pace_reader(pace, ring, clock.steady_ns(), buffer_ns);
  ASSERT_TRUE(pace.anchored);
  EXPECT_EQ(pace.read_pos, 2100u - static_cast<std::uint64_t>(std::llround(ring.target_lag_ns() * 48000 / 1e9)));
  EXPECT_EQ(pace.frac, 0.0);
  EXPECT_EQ(pace.ratio, 1.0);
}

// A reader may wait for a late capture only from its place at the common distance: one the
// device has pulled further ahead (its queue ran low and it asks for more than the distance
// holds) would only be moved up to the capture and kept there, shortening its latency.
TEST(ReaderPace, WaitsOnlyFromItsPlaceAtTheCommonDistance) {
  MixBuffer mix;
  ReaderPace pace;
  const std::vector<float> chunk(2 * 240, 0.5f);  // 5 ms
  const double buffer_ns = 5e6;
  std::int64_t now = 0;
  // Two seconds of a steady capture and a reader that keeps up: anchored and settled.
  for (int i = 0; i < 400; ++i, now += 5 * kMs) {
    auto ring = mix.lock();
    ring.write_frames(chunk, 2, now);
    pace_reader(pace, ring, now, buffer_ns);
    pace.read_pos += 240;
    note_read(pace, now, 240.0);
  }
  const struct {
    const char* name;
    std::int64_t ahead_ms;
    bool may_wait;
  } cases[] = {
      {"at the distance", 0, true},
      {"one buffer ahead (the second buffer of a wake-up)", 5, true},
      {"pulled ahead by the device", 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderPace reader = pace;
    reader.read_pos += static_cast<std::uint64_t>(c.ahead_ms * 48);
    auto ring = mix.lock();
    pace_reader(reader, ring, now, buffer_ns);
    EXPECT_EQ(may_hold(reader, now, buffer_ns), c.may_wait);
  }
}

}  // namespace
}  // namespace sonaquill
