// The routing through the sound server's life on a private PulseAudio daemon: a server
// restart, an output that goes and comes back, and the whole program started before any
// server. Each test keeps every core busy while it listens, so that it holds on a loaded machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "adapters/linux/platform.h"
#include "commands/app_state.h"
#include "commands/device_tuning_commands.h"
#include "commands/routing_supervisor.h"
#include "support/private_display.h"
#include "support/scoped_variable.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "system/sound_probe.h"
#include "system/sound_server.h"
#include "system/steadiness_probe.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::kProbeRate;

constexpr std::size_t kMs = kProbeRate / 1000;
constexpr float kAmplitude = 0.5f;
constexpr double kFullLevel = kAmplitude / std::numbers::sqrt2;

float tone(std::uint64_t n) {
  return kAmplitude *
         static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / kProbeRate));
}

// 50 ms of the tone every 400 ms.
float bursts(std::uint64_t n) { return n % (400 * kMs) < 50 * kMs ? tone(n) : 0.0f; }

const test::NullSink kSpeakerSink{"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"};
const test::NullSink kOutA{"out_a", "Out A"};
const test::NullSink kOutB{"out_b", "Out B", {}, 48000, "s16le"};

// The tone's level (RMS) in the middle 60 ms of each burst at or after `from`, median of those
// within the next `length`.
double burst_level(const test::MonitorRecorder& recorder, std::size_t track, std::size_t from,
                   std::chrono::milliseconds length) {
  const std::vector<float> samples = recorder.samples(track, from, from + length.count() * kMs);
  std::vector<double> levels;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= 0.005f || std::fabs(samples[i - 1]) > 0.005f) continue;
    // An onset after at least 20 ms of quiet.
    bool quiet = i >= 20 * kMs;
    for (std::size_t j = i >= 20 * kMs ? i - 20 * kMs : 0; quiet && j < i; ++j) quiet = std::fabs(samples[j]) <= 0.005f;
    if (!quiet || i + 40 * kMs > samples.size()) continue;
    levels.push_back(test::rms({samples.begin() + static_cast<std::ptrdiff_t>(i + 10 * kMs),
                                samples.begin() + static_cast<std::ptrdiff_t>(i + 40 * kMs)}));
  }
  if (levels.empty()) return 0.0;
  std::ranges::nth_element(levels, levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2));
  return levels[levels.size() / 2];
}

// How much later (ms, modulo the 400 ms burst period, in -200..200) B's bursts come than A's,
// as the median over 2 s from `from`; none without three bursts on each.
std::optional<double> burst_offset_ms(const test::MonitorRecorder& recorder, std::size_t from) {
  auto onsets = [&](std::size_t track) {
    const std::vector<float> s = recorder.samples(track, from, from + 2000 * kMs);
    std::vector<std::size_t> found;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (std::fabs(s[i]) > 0.005f) {
        if (quiet >= 20 * kMs) found.push_back(i);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return found;
  };
  const std::vector<std::size_t> a = onsets(0);
  const std::vector<std::size_t> b = onsets(1);
  if (a.size() < 3 || b.size() < 3) return std::nullopt;
  std::vector<double> offsets;
  for (std::size_t x : a) {
    for (std::size_t y : b) {
      double d = (static_cast<double>(y) - static_cast<double>(x)) / kMs;
      if (d > -200.0 && d <= 200.0) offsets.push_back(d);
    }
  }
  if (offsets.empty()) return std::nullopt;
  std::ranges::nth_element(offsets, offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2));
  return offsets[offsets.size() / 2];
}

// The real engine on the private daemon, kept alive by a RoutingSupervisor checking every
// second on a thread of the test, as the program's routing thread does.
class LifecycleOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::SoundServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    load_sinks();
    ASSERT_TRUE(server_->set_default_sink("out_a"));
    config_ = std::make_unique<test::ScopedVariable>("XDG_CONFIG_HOME", config_dir_.path().string());

    auto made = make_linux_platform();
    ASSERT_TRUE(made) << made.error();
    linux_ = std::move(*made);
    AppSettings settings;
    settings.selected_device_ids = {"out_a", "out_b"};
    state_ = std::make_unique<AppState>(linux_->platform(), std::move(settings), 1.0f, false, ToneType::SystemLoopback);
    supervisor_ = std::make_unique<RoutingSupervisor>(*state_, pages_);
    supervisor_->check();  // the start-up pass
    ASSERT_TRUE(supervisor_->routed());
    ASSERT_EQ(state_->audio_manager.lock()->playback_state().active_stream_count, 2u);
    checks_ = std::thread([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(kRoutingCheckPeriod);
        supervisor_->check();
      }
    });
  }

  void TearDown() override {
    stop_.store(true);
    if (checks_.joinable()) checks_.join();
    state_.reset();
    linux_.reset();
    config_.reset();
  }

  void load_sinks(std::uint32_t* b_module = nullptr) {
    for (const test::NullSink& sink : {kSpeakerSink, kOutA, kOutB}) {
      auto loaded = server_->load_null_sink(sink);
      ASSERT_TRUE(loaded) << loaded.error();
      if (b_module && sink.name == "out_b") *b_module = *loaded;
    }
  }

  // Waits until `ready` holds, checking every 50 ms; false after `timeout`.
  template <typename F>
  static bool eventually(F ready, std::chrono::milliseconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return ready();
  }

  class Pages final : public EventEmitter {
   public:
    bool emit(std::string_view, std::string_view) override { return true; }
  };

  test::TempDir config_dir_;
  std::unique_ptr<test::ScopedVariable> config_;
  std::unique_ptr<test::SoundServer> server_;
  std::unique_ptr<LinuxPlatform> linux_;
  std::unique_ptr<AppState> state_;
  Pages pages_;
  std::unique_ptr<RoutingSupervisor> supervisor_;
  std::atomic<bool> stop_{false};
  std::thread checks_;
};

TEST_F(LifecycleOnSoundServer, AfterAServerRestartEveryOutputPlaysAgainWithoutAnyUserAction) {
  const test::BusyLoops busy;
  ASSERT_TRUE(server_->restart());
  const auto back = std::chrono::steady_clock::now();
  load_sinks();  // the user's configuration, loaded again by the new server

  auto player = test::SignalPlayer::start("sonaquill_virtual_speaker", tone);
  ASSERT_TRUE(player) << player.error();
  auto recorder = test::MonitorRecorder::start({"out_a.monitor", "out_b.monitor"});
  ASSERT_TRUE(recorder) << recorder.error();
  for (std::size_t track : {0u, 1u}) {
    const auto left =
        10s - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
    EXPECT_TRUE((*recorder)->wait_for_sound(track, 0, 0.1f, std::max(left, 1ms))) << "track " << track;
  }
  EXPECT_TRUE(eventually(
      [&] { return server_->default_sink().value_or("") == "sonaquill_virtual_speaker"; },
      std::max(10s - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back),
               1ms)));
  auto engine = state_->audio_manager.lock();
  EXPECT_EQ(engine->playback_state().active_stream_count, 2u);
  EXPECT_EQ(engine->status(), PlaybackStatus::Playing);
  EXPECT_FALSE(engine->capture_failed());
}

TEST_F(LifecycleOnSoundServer, AnOutputUnloadedAndLoadedAgainPlaysWithItsStoredVolumeAndDelay) {
  std::uint32_t b_module = 0;
  {
    // Which module holds out_b: the fixture loaded it; find it by loading order again.
    auto modules = server_->pactl({"list", "short", "modules"});
    ASSERT_TRUE(modules) << modules.error();
    std::istringstream lines(*modules);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("sink_name=out_b") != std::string::npos) b_module = static_cast<std::uint32_t>(std::stoul(line));
    }
    ASSERT_NE(b_module, 0u);
  }
  ASSERT_TRUE(set_device_volume(*state_, "out_b", 0.5f));
  ASSERT_TRUE(set_device_delay(*state_, "out_b", 100));
  auto player = test::SignalPlayer::start("sonaquill_virtual_speaker", bursts);
  ASSERT_TRUE(player) << player.error();

  const test::BusyLoops busy;
  ASSERT_TRUE(server_->unload_module(b_module));
  ASSERT_TRUE(eventually([&] { return !state_->audio_manager.lock()->is_streaming("out_b"); }, 5s));
  ASSERT_TRUE(server_->load_null_sink(kOutB));
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return state_->audio_manager.lock()->is_streaming("out_b"); }, 5s))
      << "not playing again 5 s after it came back";
  auto recorder = test::MonitorRecorder::start({"out_a.monitor", "out_b.monitor"});
  ASSERT_TRUE(recorder) << recorder.error();
  const auto left = 5s - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  ASSERT_TRUE((*recorder)->wait_for_sound(1, 0, 0.02f, std::max(left, 1ms))) << "out_b is silent";
  {
    auto engine = state_->audio_manager.lock();
    const StreamCells& cells = *engine->streams().at("out_b").cells;
    EXPECT_EQ(cells.delay_ms.load(), 100u);
  }

  // The stored volume through the gain curve (0.5^2.5), against A at full level.
  std::this_thread::sleep_for(300ms);
  const std::size_t from = std::min((*recorder)->size(0), (*recorder)->size(1));
  const double a = burst_level(**recorder, 0, from, 2000ms);
  const double b = burst_level(**recorder, 1, from, 2000ms);
  // The recorder takes each monitor as mono: PipeWire adds the two channels at -3 dB each
  // where PulseAudio averages them, so the same output records 3 dB louder there.
  const double full = kFullLevel * (server_->kind() == test::SoundServerKind::PipeWire ? std::numbers::sqrt2 : 1.0);
  EXPECT_NEAR(test::decibels(a / full), 0.0, 0.2);
  EXPECT_NEAR(test::decibels(b / full), test::decibels(std::pow(0.5, 2.5)), 0.2);

  // The delay: B's bursts move about 100 ms earlier when the stored delay is taken off (a
  // reader of the ring that runs dry on a busy machine may add a few ms either way; a delay
  // lost in the rebuild would move them by none).
  const std::optional<double> with_delay = burst_offset_ms(**recorder, from);
  ASSERT_TRUE(set_device_delay(*state_, "out_b", 0));
  std::this_thread::sleep_for(600ms);
  const std::optional<double> without =
      burst_offset_ms(**recorder, std::min((*recorder)->size(0), (*recorder)->size(1)));
  ASSERT_TRUE(with_delay && without) << "the outputs never held still";
  // The two monitors are recorded by two streams that start a moment apart, so each offset
  // holds the same unknown shift and may wrap at ±200 ms; their difference, wrapped the same
  // way, does not.
  double moved = std::fmod(*with_delay - *without, 400.0);
  if (moved > 200.0) moved -= 400.0;
  if (moved <= -200.0) moved += 400.0;
  EXPECT_NEAR(moved, 100.0, 25.0);
}

#ifdef SONAQUILL_PROGRAM_PATH

TEST(ProgramWithoutServer, OpensItsWindowAndRoutesOnceAServerAnswers) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config" / "Sonaquill");
  std::ofstream(dir.path() / "config" / "Sonaquill" / "settings.json")
      << R"({"selected_device_ids": ["out_b"], "device_volumes": {}, "device_mutes": {}, "device_delays": {},
             "master_volume": 1.0, "master_mute": false, "tone_type": "system_loopback",
             "buffer_size_frames": null, "theme": "dark", "auto_reconnect": true})";
  test::ScopedVariable config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  // A runtime folder of its own: a copy started by a test running beside it is not this one.
  test::ScopedVariable runtime_dir("XDG_RUNTIME_DIR", dir.path().string());
  // The program's server address: a link that leads nowhere until the server is there.
  const std::filesystem::path link = dir.path() / "pulse-socket";
  test::ScopedVariable pulse_server("PULSE_SERVER", "unix:" + link.string());

  auto display = test::start_private_display();
  ASSERT_TRUE(display) << display.error();
  test::ScopedVariable display_variable("DISPLAY", display->name);

  auto program = test::Subprocess::start({SONAQUILL_PROGRAM_PATH});
  ASSERT_TRUE(program) << program.error();
  // The window opens: its title is on the X server.
  bool window = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !window && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    auto tree = test::Subprocess::start({"/usr/bin/xwininfo", "-root", "-tree"});
    ASSERT_TRUE(tree) << tree.error();
    while (auto line = (*tree)->read_line(2s)) window = window || line->find("Sonaquill") != std::string::npos;
  }
  EXPECT_TRUE(window) << "no window";
  const auto ended = (*program)->wait(0ms);
  ASSERT_FALSE(ended) << "the program ended " << ended->describe() << ": " << (*program)->error_output();

  const test::BusyLoops busy;
  auto server = test::SoundServer::start();
  ASSERT_TRUE(server) << server.error();
  for (const test::NullSink& sink : {kSpeakerSink, kOutA, kOutB}) ASSERT_TRUE((*server)->load_null_sink(sink));
  ASSERT_TRUE((*server)->set_default_sink("out_a"));
  std::filesystem::create_symlink((*server)->address().substr(std::string_view("unix:").size()), link);
  const auto up = std::chrono::steady_clock::now();
  auto left = [&] {
    return std::max(10s - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up),
                    std::chrono::milliseconds(1));
  };

  std::string default_sink;
  while (default_sink != "sonaquill_virtual_speaker" && left() > 1ms) {
    std::this_thread::sleep_for(100ms);
    default_sink = (*server)->default_sink().value_or("");
  }
  EXPECT_EQ(default_sink, "sonaquill_virtual_speaker");
  auto player = test::SignalPlayer::start(std::nullopt, tone);
  ASSERT_TRUE(player) << player.error();
  auto recorder = test::MonitorRecorder::start({"out_b.monitor", "out_a.monitor"});
  ASSERT_TRUE(recorder) << recorder.error();
  EXPECT_TRUE((*recorder)->wait_for_sound(0, 0, 0.1f, left())) << "the saved selection plays nothing";
  EXPECT_FALSE((*recorder)->wait_for_sound(1, 0, 0.01f, 500ms)) << "an output that is not selected plays";
  const auto ended_later = (*program)->wait(0ms);
  EXPECT_FALSE(ended_later) << "the program ended " << ended_later->describe() << ": " << (*program)->error_output();
}

#endif

}  // namespace
}  // namespace sonaquill
