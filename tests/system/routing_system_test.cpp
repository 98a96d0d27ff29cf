// Real sound through a private sound server (PulseAudio or PipeWire): what is played to the
// default sink after routing is heard on two outputs (one at 48 kHz float, one at 44.1 kHz
// 16-bit), each with its own gain, mute, delay and effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "adapters/linux/platform.h"
#include "commands/app_state.h"
#include "commands/device_list_commands.h"
#include "commands/device_tuning_commands.h"
#include "commands/playback_commands.h"
#include "commands/routing.h"
#include "support/temp_dir.h"
#include "system/sound_probe.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::kProbeRate;

constexpr std::size_t kMs = kProbeRate / 1000;  // samples per millisecond
constexpr float kAmplitude = 0.5f;
constexpr double kTone = 1000.0;
// Bursts of the tone: 100 ms on (a whole number of cycles), 300 ms off.
constexpr std::uint64_t kBurstPeriod = 400 * kMs;
constexpr std::uint64_t kBurstLength = 100 * kMs;

float sine(double frequency, std::uint64_t n) {
  return static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / kProbeRate));
}

float bursts(std::uint64_t n) { return n % kBurstPeriod < kBurstLength ? kAmplitude * sine(kTone, n) : 0.0f; }

// A stretch of one recording and where it starts.
struct Segment {
  std::size_t start = 0;
  std::vector<float> samples;
};

// Where bursts begin: the first loud sample after at least 20 ms of quiet. Absolute indices.
std::vector<std::size_t> burst_onsets(const Segment& segment, float level = 0.02f) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < segment.samples.size(); ++i) {
    if (std::fabs(segment.samples[i]) > level) {
      if (quiet >= 20 * kMs) onsets.push_back(segment.start + i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// RMS over 60 whole cycles in the middle of each burst.
std::vector<double> burst_levels(const Segment& segment) {
  std::vector<double> levels;
  for (std::size_t onset : burst_onsets(segment, 0.005f)) {
    const std::size_t from = onset - segment.start + 20 * kMs;
    if (from + 60 * kMs > segment.samples.size()) continue;
    levels.push_back(test::rms({segment.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                segment.samples.begin() + static_cast<std::ptrdiff_t>(from + 60 * kMs)}));
  }
  return levels;
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
  return values[values.size() / 2];
}

class RoutingOnSoundServer : public ::testing::Test {
 protected:
  static constexpr std::size_t kA = 0;  // recording tracks
  static constexpr std::size_t kB = 1;

  // "out_b": unlike "out_a" (48 kHz float), 16-bit and at 44.1 kHz.
  virtual test::NullSink second_output() const { return {"out_b", "Out B", {}, 44100, "s16le"}; }

  void SetUp() override {
    auto started = test::SoundServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    ASSERT_TRUE(server_->load_null_sink({"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"}));
    ASSERT_TRUE(server_->load_null_sink({"out_a", "Out A"}));
    auto b = server_->load_null_sink(second_output());
    ASSERT_TRUE(b);
    b_module_ = *b;
    ASSERT_TRUE(server_->set_default_sink("out_a"));

    // settings.json goes to a folder of the test's own.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    saved_config_ = config ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);

    auto made = make_linux_platform();
    ASSERT_TRUE(made) << made.error();
    linux_ = std::move(*made);
    state_ = std::make_unique<AppState>(linux_->platform(), AppSettings{}, 1.0f, false, ToneType::SystemLoopback);
    ASSERT_TRUE(list_audio_devices(*state_));
    ASSERT_TRUE(select_output_device(*state_, "out_a"));
    ASSERT_TRUE(select_output_device(*state_, "out_b"));
    auto routed = activate_sonaquill_routing(*state_);
    ASSERT_TRUE(routed) << routed.error().display();
    EXPECT_EQ(routed->status, PlaybackStatus::Playing);
    EXPECT_EQ(routed->active_stream_count, 2u);

    // Played to whatever the default sink now is.
    auto player = test::SignalPlayer::start(std::nullopt, bursts);
    ASSERT_TRUE(player) << player.error();
    player_ = std::move(*player);
    auto recorder = test::MonitorRecorder::start({"out_a.monitor", "out_b.monitor"});
    ASSERT_TRUE(recorder) << recorder.error();
    recorder_ = std::move(*recorder);
    // A capture of an idle sink's monitor takes a while to deliver.
    ASSERT_TRUE(recorder_->wait_for_sound(kA, 0, 0.02f, 8s)) << "no sound reached the first output";
    ASSERT_TRUE(recorder_->wait_for_sound(kB, 0, 0.02f, 2s)) << "no sound reached the second output";
  }

  void TearDown() override {
    recorder_.reset();
    player_.reset();
    state_.reset();
    linux_.reset();
    if (saved_config_) {
      ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The next `length` of both tracks, from the same moment, after `settle` has passed for a
  // change to be heard.
  std::pair<Segment, Segment> record_both(std::chrono::milliseconds length, std::chrono::milliseconds settle = 300ms) {
    std::this_thread::sleep_for(settle);
    Segment a{recorder_->size(kA), {}};
    Segment b{recorder_->size(kB), {}};
    a.samples = recorder_->samples(kA, a.start, a.start + length.count() * kMs);
    b.samples = recorder_->samples(kB, b.start, b.start + length.count() * kMs);
    return {a, b};
  }

  // The recorder takes each monitor as mono: PulseAudio averages two equal channels, PipeWire
  // adds them at -3 dB each, so the same output records 3 dB louder there.
  double downmix_gain() const { return server_->kind() == test::SoundServerKind::PipeWire ? std::numbers::sqrt2 : 1.0; }

  test::TempDir config_dir_;
  std::optional<std::string> saved_config_;
  std::unique_ptr<test::SoundServer> server_;
  std::uint32_t b_module_ = 0;
  std::unique_ptr<LinuxPlatform> linux_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<test::SignalPlayer> player_;
  std::unique_ptr<test::MonitorRecorder> recorder_;
};

constexpr double kFullLevel = kAmplitude / std::numbers::sqrt2;

TEST_F(RoutingOnSoundServer, EachOutputPlaysTheSpeakerWithItsOwnGainAndMute) {
  EXPECT_EQ(server_->default_sink().value_or(""), "sonaquill_virtual_speaker");
  const double full_level = kFullLevel * downmix_gain();

  auto [a, b] = record_both(1600ms, 0ms);
  ASSERT_GE(burst_levels(a).size(), 3u);
  ASSERT_GE(burst_levels(b).size(), 3u);
  EXPECT_NEAR(test::decibels(median(burst_levels(a)) / full_level), 0.0, 0.1);
  EXPECT_NEAR(test::decibels(median(burst_levels(b)) / full_level), 0.0, 0.1);

  // Volume 0.5 through the gain curve: 0.5^2.5.
  ASSERT_TRUE(set_device_volume(*state_, "out_a", 0.5f));
  std::tie(a, b) = record_both(1600ms);
  EXPECT_NEAR(test::decibels(median(burst_levels(a)) / full_level), test::decibels(std::pow(0.5, 2.5)), 0.1);
  EXPECT_NEAR(test::decibels(median(burst_levels(b)) / full_level), 0.0, 0.1);

  ASSERT_TRUE(set_device_mute(*state_, "out_b", true));
  std::tie(a, b) = record_both(1200ms);
  EXPECT_EQ(test::rms(b.samples), 0.0);
  EXPECT_GE(burst_onsets(a).size(), 2u);

  ASSERT_TRUE(set_master_mute(*state_, true));
  std::tie(a, b) = record_both(1200ms);
  EXPECT_EQ(test::rms(a.samples), 0.0);
  EXPECT_EQ(test::rms(b.samples), 0.0);
}

// How much later the bursts of a 1.6 s stretch are heard on B than on A, in samples, when
// every burst agrees within 0.5 ms; nullopt when they do not (a reader of the ring ran dry and
// fell back during the stretch, as it may on a busy machine).
std::optional<double> steady_burst_offset(const Segment& a, const Segment& b) {
  std::vector<double> offsets;
  const std::vector<std::size_t> on_b = burst_onsets(b);
  for (std::size_t onset : burst_onsets(a)) {
    auto nearest = std::ranges::min_element(
        on_b, {}, [&](std::size_t x) { return std::abs(static_cast<double>(x) - static_cast<double>(onset)); });
    if (nearest == on_b.end()) continue;
    const double offset = static_cast<double>(*nearest) - static_cast<double>(onset);
    if (std::fabs(offset) < kBurstPeriod / 2.0) offsets.push_back(offset);
  }
  if (offsets.size() < 3) return std::nullopt;
  const auto [low, high] = std::ranges::minmax(offsets);
  if (high - low > 0.5 * kMs) return std::nullopt;
  return median(offsets);
}

// Two outputs on one clock: the server's 44.1 kHz null sinks run about 0.2 % fast, so a
// 44.1 kHz output drifts against a 48 kHz one and its reader of the ring keeps running dry.
class DelayOnSoundServer : public RoutingOnSoundServer {
 protected:
  test::NullSink second_output() const override { return {"out_b", "Out B", {}, 48000, "s16le"}; }
};

TEST_F(DelayOnSoundServer, SyncDelayHoldsOneOutputBack) {
  // Switches B between 0 and 100 ms until one switch is seen between two steady stretches.
  std::uint32_t delay = 0;
  std::optional<double> moved;
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto [a0, b0] = record_both(1600ms, 0ms);
    const std::optional<double> before = steady_burst_offset(a0, b0);
    const std::uint32_t next = delay == 0 ? 100 : 0;
    ASSERT_TRUE(set_device_delay(*state_, "out_b", next));
    auto [a1, b1] = record_both(1600ms, 600ms);
    const std::optional<double> after = steady_burst_offset(a1, b1);
    const double sign = next > delay ? 1.0 : -1.0;
    delay = next;
    if (!before || !after) continue;
    moved = sign * (*after - *before) / kMs;
    if (std::fabs(*moved - 100.0) <= 1.0) break;
  }
  ASSERT_TRUE(moved) << "the outputs never held still";
  EXPECT_NEAR(*moved, 100.0, 1.0);
}

// The bass-boost filter at 48 kHz: x + 0.45 * one-pole low-pass(0.08) of x.
double bass_boost_gain(double frequency) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / kProbeRate);
  return std::abs(1.0 + 0.45 * 0.08 / (1.0 - 0.92 * z));
}

// A tone's amplitude in the window, allowing its pitch to sit up to 0.25 % off: an output that
// is reading a little faster or slower to stay in step with the capture plays it that much
// higher or lower, which a single 100 ms Goertzel bin would count as a loss of level.
double tone_level(const std::vector<float>& window, double frequency) {
  double best = 0.0;
  for (int step = -5; step <= 5; ++step) {
    best = std::max(best, test::tone_amplitude(window, frequency * (1.0 + 0.0005 * step)));
  }
  return best;
}

TEST_F(RoutingOnSoundServer, EffectChangesTheSpectrumOfItsOutputOnly) {
  player_->set_signal([](std::uint64_t n) { return 0.15f * sine(100.0, n) + 0.15f * sine(4000.0, n); });
  // Medians over 100 ms windows: one glitch anywhere in the chain spoils a window, not all.
  auto tones = [](const Segment& s) {
    std::vector<double> low;
    std::vector<double> high;
    for (std::size_t at = 0; at + 100 * kMs <= s.samples.size(); at += 100 * kMs) {
      const std::vector<float> window(s.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                      s.samples.begin() + static_cast<std::ptrdiff_t>(at + 100 * kMs));
      low.push_back(tone_level(window, 100.0));
      high.push_back(tone_level(window, 4000.0));
    }
    return std::pair{median(low), median(high)};
  };
  auto [a0, b0] = record_both(1000ms, 500ms);
  const auto [low_a0, high_a0] = tones(a0);
  const auto [low_b0, high_b0] = tones(b0);
  EXPECT_NEAR(low_a0, 0.15 * downmix_gain(), 0.005);

  ASSERT_TRUE(set_device_audio_effect(*state_, "out_a", "bass_boost"));
  auto [a1, b1] = record_both(1000ms, 400ms);
  const auto [low_a1, high_a1] = tones(a1);
  const auto [low_b1, high_b1] = tones(b1);
  EXPECT_NEAR(test::decibels(low_a1 / low_a0), test::decibels(bass_boost_gain(100.0)), 0.2);
  EXPECT_NEAR(test::decibels(high_a1 / high_a0), test::decibels(bass_boost_gain(4000.0)), 0.2);
  EXPECT_NEAR(test::decibels(low_b1 / low_b0), 0.0, 0.1);
  EXPECT_NEAR(test::decibels(high_b1 / high_b0), 0.0, 0.1);
}

// The longest run of silence (|x| below 0.01) in the samples, in samples.
std::size_t longest_silence(const std::vector<float>& samples) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (float x : samples) {
    run = std::fabs(x) < 0.01f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::optional<std::string> stream_error(AppState& state, const std::string& id) {
  auto engine = state.audio_manager.lock();
  auto it = engine->streams().find(id);
  if (it == engine->streams().end()) return std::nullopt;
  return it->second.cells->error.get();
}

TEST_F(RoutingOnSoundServer, AnUnloadedOutputFailsAloneAndPlaysAgainOnceBack) {
  player_->set_signal([](std::uint64_t n) { return kAmplitude * sine(kTone, n); });
  std::this_thread::sleep_for(500ms);
  const std::size_t from = recorder_->size(kA);

  ASSERT_TRUE(server_->unload_module(b_module_));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!stream_error(*state_, "out_b") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stream_error(*state_, "out_b"),
            "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_FALSE(state_->audio_manager.lock()->is_streaming("out_b"));
  EXPECT_TRUE(state_->audio_manager.lock()->is_streaming("out_a"));
  // A plays on through it all without a gap longer than 20 ms.
  std::this_thread::sleep_for(500ms);
  const std::vector<float> around = recorder_->samples(kA, from, recorder_->size(kA));
  EXPECT_GT(around.size(), 500 * kMs);
  EXPECT_LE(longest_silence(around), 20 * kMs);

  // Back under the same name: listed again, and selecting it anew builds a stream that plays.
  ASSERT_TRUE(server_->load_null_sink({"out_b", "Out B", {}, 44100, "s16le"}));
  auto devices = list_audio_devices(*state_);
  ASSERT_TRUE(devices);
  EXPECT_TRUE(std::ranges::any_of(*devices, [](const AudioDevice& d) { return d.id == "out_b"; }));
  ASSERT_TRUE(deselect_output_device(*state_, "out_b"));
  ASSERT_TRUE(select_output_device(*state_, "out_b"));
  EXPECT_TRUE(state_->audio_manager.lock()->is_streaming("out_b"));
  auto again = test::MonitorRecorder::start({"out_b.monitor"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)->wait_for_sound(0, 0, 0.1f, 8s));
}

}  // namespace
}  // namespace sonaquill
