// How steady the routed sound is on a busy machine, side by side with the sound server's own
// module-loopback from the same virtual speaker. One private daemon; one 8-channel null sink
// (the bus) whose channel pairs are the virtual speaker, two outputs and the loopback's output,
// so one recording of the bus's monitor holds them all, aligned to the sample.
//
// Label `steadiness`; SONAQUILL_STEADINESS_SECONDS sets the measured time (default 60).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "adapters/linux/platform.h"
#include "commands/app_state.h"
#include "commands/device_list_commands.h"
#include "commands/playback_commands.h"
#include "commands/routing.h"
#include "support/temp_dir.h"
#include "system/sound_probe.h"
#include "system/sound_server.h"
#include "system/steadiness_probe.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

// Tracks of the recording: the left channel of each pair of the bus.
enum Track : std::size_t { kInput, kOut1, kOut2, kLoopback, kTracks };
constexpr int kBusChannels = 2 * kTracks;

// What Sonaquill may have beyond the loopback module: 2 gaps and 20 ms of silence in the run.
constexpr std::size_t kGapMargin = 2;
constexpr double kSilentMsMargin = 20.0;
// Latency: p95 at most this on PulseAudio, whose loopback module runs at 30 ms, and on
// PipeWire; and no output's latency moving by more than kLatencySpreadMs in the run.
constexpr double kLatencyP95PulseAudioMs = 40.0;
constexpr double kLatencyP95PipeWireMs = 60.0;
constexpr double kLatencySpreadMs = 5.0;
// On PipeWire, at most this many gaps whatever its loopback module does.
constexpr std::size_t kPipeWireGaps = 2;
constexpr double kPairMs = 1.0;
// Windows with a latency figure, for "within 1 ms throughout" to mean something.
constexpr double kMatchedShare = 0.95;

std::expected<void, std::string> load_bus(const test::SoundServer& server) {
  std::string map;
  for (int c = 0; c < kBusChannels; ++c) map += (c ? ",aux" : "aux") + std::to_string(c);
  if (auto loaded = server.pactl({"load-module", "module-null-sink", "sink_name=steadiness_bus", "rate=48000",
                                  "format=float32le", "channels=" + std::to_string(kBusChannels), "channel_map=" + map,
                                  "sink_properties=device.description=Bus"});
      !loaded) {
    return std::unexpected(loaded.error());
  }
  const struct {
    const char* name;
    const char* description;
  } pairs[kTracks] = {{"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"},
                      {"out_1", "Out 1"},
                      {"out_2", "Out 2"},
                      {"loopback_out", "Loopback Out"}};
  for (std::size_t t = 0; t < kTracks; ++t) {
    const std::string pair = "aux" + std::to_string(2 * t) + ",aux" + std::to_string(2 * t + 1);
    if (auto loaded = server.pactl(
            {"load-module", "module-remap-sink", std::string("sink_name=") + pairs[t].name, "master=steadiness_bus",
             "channels=2", "master_channel_map=" + pair, "channel_map=front-left,front-right", "remix=no",
             std::string("sink_properties='device.description=\"") + pairs[t].description + "\"'"});
        !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  if (auto loaded = server.pactl({"load-module", "module-loopback", "source=sonaquill_virtual_speaker.monitor",
                                  "sink=loopback_out", "latency_msec=30"});
      !loaded) {
    return std::unexpected(loaded.error());
  }
  return {};
}

int measured_seconds() {
  const char* text = std::getenv("SONAQUILL_STEADINESS_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

class SteadinessOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::SoundServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    auto bus = load_bus(*server_);
    ASSERT_TRUE(bus) << bus.error();
    ASSERT_TRUE(server_->set_default_sink("out_1"));

    const char* config = std::getenv("XDG_CONFIG_HOME");
    saved_config_ = config ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);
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

  test::TempDir config_dir_;
  std::optional<std::string> saved_config_;
  std::unique_ptr<test::SoundServer> server_;
  std::unique_ptr<LinuxPlatform> linux_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<test::SignalPlayer> player_;
  std::unique_ptr<test::BusRecorder> recorder_;
};

TEST_F(SteadinessOnSoundServer, RoutedOutputsAreAsSteadyAsTheServersLoopbackOnABusyMachine) {
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  linux_ = std::move(*made);
  state_ = std::make_unique<AppState>(linux_->platform(), AppSettings{}, 1.0f, false, ToneType::SystemLoopback);
  ASSERT_TRUE(list_audio_devices(*state_));
  ASSERT_TRUE(select_output_device(*state_, "out_1"));
  ASSERT_TRUE(select_output_device(*state_, "out_2"));
  auto routed = activate_sonaquill_routing(*state_);
  ASSERT_TRUE(routed) << routed.error().display();
  ASSERT_EQ(routed->active_stream_count, 2u);

  auto player = test::SignalPlayer::start("sonaquill_virtual_speaker", test::steadiness_noise);
  ASSERT_TRUE(player) << player.error();
  player_ = std::move(*player);
  auto recorder = test::BusRecorder::start("steadiness_bus.monitor", kBusChannels, {0, 2, 4, 6});
  ASSERT_TRUE(recorder) << recorder.error();
  recorder_ = std::move(*recorder);
  // A capture of an idle sink's monitor takes a while to deliver.
  ASSERT_TRUE(recorder_->wait_for_all(0, 10'000)) << "not every output played the virtual speaker";

  const int seconds = measured_seconds();
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t busy_loops = 0;
  std::uint64_t underruns = 0;
  std::size_t resumed_from = 0;
  std::size_t resumed_to = 0;
  {
    const test::BusyLoops busy;
    busy_loops = busy.count();
    std::this_thread::sleep_for(2s);
    from = recorder_->size();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    to = recorder_->size();
    const auto counted = get_playback_state(*state_);
    ASSERT_TRUE(counted);
    underruns = counted->underrun_count;
    // A pause and a resume: the outputs come back together.
    ASSERT_TRUE(pause_playback(*state_));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(resume_playback(*state_));
    std::this_thread::sleep_for(2s);
    resumed_from = recorder_->size();
    std::this_thread::sleep_for(5s);
    resumed_to = recorder_->size();
  }
  player_.reset();

  std::vector<std::vector<float>> tracks;
  std::vector<std::vector<float>> resumed;
  for (std::size_t t = 0; t < kTracks; ++t) {
    resumed.push_back(recorder_->samples(t, 0, resumed_to));
    tracks.emplace_back(resumed.back().begin(), resumed.back().begin() + static_cast<std::ptrdiff_t>(to));
  }
  recorder_.reset();
  test::SteadinessOptions options;
  options.from = from;
  const test::TrackFigures out1 = test::analyse_track("out_1", tracks[kInput], tracks[kOut1], options);
  const test::TrackFigures out2 = test::analyse_track("out_2", tracks[kInput], tracks[kOut2], options);
  const test::TrackFigures loopback = test::analyse_track("loopback", tracks[kInput], tracks[kLoopback], options);
  const test::PairFigures pair = test::compare_pair(out1, out2);
  const std::size_t player_gaps = test::silent_runs(tracks[kInput], options).size();

  const std::string table = test::describe({out1, out2, loopback});
  std::cout << seconds << " s with " << busy_loops << " busy loops; the player's own gaps: " << player_gaps
            << "; underruns the engine counted: " << underruns << "\n"
            << table << "out_1/out_2: max |difference| " << pair.max_error_ms << " ms, median " << pair.median_error_ms
            << " ms over " << pair.compared << " windows\n";
  for (const test::TrackFigures* f : {&out1, &out2, &loopback}) {
    RecordProperty(f->name + "_gaps", std::to_string(f->gaps));
    RecordProperty(f->name + "_silent_ms", std::to_string(f->silent_ms));
    RecordProperty(f->name + "_latency_p95_ms", std::to_string(f->latency.p95));
  }
  RecordProperty("pair_max_difference_ms", std::to_string(pair.max_error_ms));
  SCOPED_TRACE(table);

  // The fixture measured something: the loopback module's output matched the input.
  ASSERT_GE(loopback.matched_share, 0.9) << "the reference never matched the input";
  const std::size_t windows = out1.latency_ms.size();
  const bool pipewire = server_->kind() == test::SoundServerKind::PipeWire;
  for (const test::TrackFigures* f : {&out1, &out2}) {
    EXPECT_LE(f->gaps, loopback.gaps + kGapMargin) << f->name;
    if (pipewire) {
      EXPECT_LE(f->gaps, kPipeWireGaps) << f->name;
    }
    EXPECT_LE(f->silent_ms, loopback.silent_ms + kSilentMsMargin) << f->name;
    EXPECT_LE(f->latency.p95, pipewire ? kLatencyP95PipeWireMs : kLatencyP95PulseAudioMs) << f->name;
    EXPECT_LE(f->latency.max - f->latency.min, kLatencySpreadMs) << f->name;
    EXPECT_GE(f->matched_share, kMatchedShare) << f->name;
  }
  EXPECT_LE(pair.max_error_ms, kPairMs);

  test::SteadinessOptions after_resume;
  after_resume.from = resumed_from;
  const test::PairFigures resumed_pair =
      test::compare_pair(test::analyse_track("out_1", resumed[kInput], resumed[kOut1], after_resume),
                         test::analyse_track("out_2", resumed[kInput], resumed[kOut2], after_resume));
  std::cout << "after a pause and a resume: out_1/out_2 max |difference| " << resumed_pair.max_error_ms << " ms over "
            << resumed_pair.compared << " windows\n";
  EXPECT_GE(resumed_pair.compared, 40u);
  EXPECT_LE(resumed_pair.max_error_ms, kPairMs) << "after a pause and a resume";
  EXPECT_GE(static_cast<double>(pair.compared), kMatchedShare * static_cast<double>(windows));
}

}  // namespace
}  // namespace sonaquill
