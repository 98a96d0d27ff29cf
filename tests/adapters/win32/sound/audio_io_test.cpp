#include "adapters/win32/sound/audio_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/win32/wine_machine.h"
#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

using namespace std::chrono_literals;
using audio_io::Device;
using audio_io::SampleFormat;

constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 0.5;

// The library's name of every listed device, in list order.
std::vector<std::string> listed_names(WasapiAudioIo& io) {
  std::vector<std::string> names;
  std::vector<Device> devices = io.output_devices().value();
  for (const Device& device : devices) names.push_back(io.device_name(device).value_or("?"));
  return names;
}

Device output_device_named(WasapiAudioIo& io, std::string_view name) {
  std::vector<Device> devices = io.output_devices().value();
  for (const Device& device : devices) {
    if (io.device_name(device).value_or("") == name) return device;
  }
  ADD_FAILURE() << "no output device named " << name;
  return Device{};
}

// A sink's monitor is a capture endpoint of its own under wine; the port takes its id as a key.
Device capture_device_named(std::string_view name) {
  auto id = endpoint_id_named(1, name);
  EXPECT_TRUE(id.has_value()) << "no capture endpoint named " << name;
  return Device{id.value_or("")};
}

// The state an output stream's callbacks share with the test. Shared, so that a callback that
// ran after the release would still find it and be counted.
struct OutputProbe {
  std::atomic<std::size_t> callbacks{0};
  std::atomic<bool> released{false};
  std::atomic<std::size_t> callbacks_after_release{0};
  std::atomic<int> errors{0};
  std::mutex mutex;
  std::vector<audio_io::StreamError> error_values;
};

// A sine of kToneHz at kToneAmplitude on every channel.
audio_io::OutputDataCallback sine_output(std::shared_ptr<OutputProbe> probe, audio_io::DeviceConfig config) {
  const double step = 2 * std::numbers::pi * kToneHz / config.sample_rate;
  return audio_io::OutputCallbackF32(
      [probe, step, channels = config.channels, phase = 0.0](std::span<float> out, audio_io::OutputRequest) mutable {
        if (probe->released) ++probe->callbacks_after_release;
        ++probe->callbacks;
        for (std::size_t i = 0; i + channels <= out.size(); i += channels) {
          auto value = static_cast<float>(kToneAmplitude * std::sin(phase));
          phase += step;
          std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), channels, value);
        }
        return out.size();
      });
}

audio_io::ErrorCallback recorded_errors(std::shared_ptr<OutputProbe> probe) {
  return [probe](const audio_io::StreamError& error) {
    std::lock_guard lock(probe->mutex);
    probe->error_values.push_back(error);
    ++probe->errors;
  };
}

// A paused output stream playing the sine on the sink named `sink`, at the sink's own format.
struct SineStream {
  audio_io::DeviceConfig config;
  std::shared_ptr<OutputProbe> probe = std::make_shared<OutputProbe>();
  std::unique_ptr<audio_io::Stream> stream;
};
SineStream sine_stream(WasapiAudioIo& io, const Device& device) {
  SineStream sine;
  sine.config = io.default_output_config(device).value();
  auto built = io.build_output_stream(device, {sine.config.channels, sine.config.sample_rate},
                                      sine_output(sine.probe, sine.config), recorded_errors(sine.probe));
  EXPECT_TRUE(built.has_value()) << built.error().text();
  if (built) sine.stream = std::move(*built);
  return sine;
}

// The first channel of what a capture stream delivers.
struct Recording {
  std::mutex mutex;
  std::vector<float> samples;
};

audio_io::InputDataCallback record_first_channel(std::shared_ptr<Recording> recording, std::uint16_t channels) {
  return audio_io::InputCallbackF32([recording, channels](std::span<const float> in) {
    std::lock_guard lock(recording->mutex);
    for (std::size_t i = 0; i + channels <= in.size(); i += channels) recording->samples.push_back(in[i]);
  });
}

struct SignalMeasure {
  double rms = 0;
  double frequency = 0;
};

// RMS and rising-zero-crossing frequency of the last `seconds` of a recording at `rate`.
SignalMeasure measure_tail(const std::vector<float>& samples, std::uint32_t rate, double seconds) {
  std::size_t count = std::min(samples.size(), static_cast<std::size_t>(seconds * rate));
  if (count == 0) return {};
  std::span<const float> tail(samples.data() + samples.size() - count, count);
  double sum = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    sum += double(tail[i]) * tail[i];
    if (i > 0 && tail[i - 1] < 0 && tail[i] >= 0) ++crossings;
  }
  return {std::sqrt(sum / count), crossings / (double(count) / rate)};
}

// The longest run of near-zero samples in the last `seconds` of a recording (its length and
// where it ends, in samples): a sine of kToneAmplitude stays below the bound for well under
// one sample at each crossing, so any longer run is a gap in the sound.
struct Gap {
  std::size_t length = 0;
  std::size_t end = 0;
};
Gap longest_gap(const std::vector<float>& samples, std::uint32_t rate, double seconds) {
  std::size_t count = std::min(samples.size(), static_cast<std::size_t>(seconds * rate));
  Gap longest;
  std::size_t run = 0;
  for (std::size_t i = samples.size() - count; i < samples.size(); ++i) {
    run = std::abs(samples[i]) < 0.01f ? run + 1 : 0;
    if (run > longest.length) longest = {run, i + 1};
  }
  return longest;
}

// Threads that spin at normal priority until destroyed, `per_core` for every processor, so
// that a stream's thread has to win its turn on a busy machine.
class BusyThreads {
 public:
  explicit BusyThreads(unsigned per_core) {
    const unsigned count = per_core * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WasapiAudioIo, ListsTheActiveRenderEndpointsByNameWithTheDefault) {
  WasapiAudioIo io;
  std::vector<std::string> names = listed_names(io);
  for (std::string_view sink : {kSpeakersSink, kUsbSink, kCableSink, kSixteenChannelSink, kUnplugSink}) {
    EXPECT_EQ(std::ranges::count(names, sink), 1) << sink;
  }
  EXPECT_EQ(std::ranges::count(names, kSpeakersMonitor), 0) << "capture endpoints are not output devices";

  auto default_device = io.default_output_device();
  ASSERT_TRUE(default_device.has_value());
  EXPECT_EQ(io.device_name(*default_device).value_or(""), kWineDefaultEndpoint);
}

TEST(WasapiAudioIo, DefaultConfigIsTheMixFormatOrTheLibrarysError) {
  WasapiAudioIo io;
  struct Case {
    std::string_view sink;
    audio_io::DeviceConfig expected;
  };
  // wine mixes in 32-bit float at the sink's own rate.
  for (const Case& c :
       {Case{kSpeakersSink, {2, 48000, SampleFormat::F32}}, Case{kUsbSink, {2, 44100, SampleFormat::F32}}}) {
    auto config = io.default_output_config(output_device_named(io, c.sink));
    ASSERT_TRUE(config.has_value()) << c.sink << ": " << config.error().text();
    EXPECT_EQ(*config, c.expected) << c.sink;
  }

  auto missing = io.default_output_config(Device{"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_EQ(io.device_name(Device{"no such endpoint"}).has_value(), false);
}

// Set by wine_fixture.sh when it runs this test itself: "outside" while it keeps three busy
// Linux processes per core at normal priority and wine at a raised one (wine maps no Windows
// thread priority to Linux, so busy threads of this process would starve its stream at any
// priority they share); "none" when it could not raise wine's priority and runs no load.
inline constexpr std::string_view kMachineLoadVariable = "SONAQUILL_MACHINE_LOAD";

// On a busy machine (three busy threads per core, here or from the fixture): the streams'
// buffers must carry them over the late wake-ups of a loaded machine.
TEST(WasapiAudioIo, RenderedToneIsRecordedWithoutGapsOnABusyMachineAndReleaseEndsTheCallbacks) {
  std::optional<BusyThreads> busy;
  if (!environment(kMachineLoadVariable)) busy.emplace(3);
  WasapiAudioIo io;
  SineStream output = sine_stream(io, output_device_named(io, kSpeakersSink));
  ASSERT_NE(output.stream, nullptr);
  const audio_io::DeviceConfig config = output.config;
  const auto& probe = output.probe;
  Device monitor = capture_device_named(kSpeakersMonitor);
  auto recording = std::make_shared<Recording>();
  auto capture =
      io.build_capture_stream(monitor, {config.channels, config.sample_rate},
                              record_first_channel(recording, config.channels), [](const audio_io::StreamError&) {});
  ASSERT_TRUE(capture.has_value()) << capture.error().text();

  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe->callbacks, 0u) << "a stream is built paused";

  ASSERT_TRUE((*capture)->play().has_value());
  ASSERT_TRUE(output.stream->play().has_value());
  // Two seconds are measured, from a second after the tone first reaches the recording (the
  // monitor records silence until then, for a time that varies with the machine's load). The
  // first second is left out under wine: its PulseAudio driver underruns once, for 25-30 ms,
  // 0.61-0.65 s after the sound starts, on an idle machine too and as well for a plain WASAPI
  // client that keeps its whole 100 ms buffer full (paplay on the same sink has no gap).
  constexpr double kMeasuredSeconds = 2.0;
  const double kSkippedSeconds = running_under_wine() ? 1.0 : 0.05;
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(recording->mutex);
        const std::vector<float>& samples = recording->samples;
        auto onset = std::ranges::find_if(samples, [](float sample) { return std::abs(sample) > 0.1f; });
        return onset != samples.end() &&
               samples.end() - onset >
                   static_cast<std::ptrdiff_t>(config.sample_rate * (kMeasuredSeconds + kSkippedSeconds));
      },
      15s));

  SignalMeasure heard;
  Gap gap;
  std::size_t recorded = 0;
  {
    std::lock_guard lock(recording->mutex);
    heard = measure_tail(recording->samples, config.sample_rate, kMeasuredSeconds);
    gap = longest_gap(recording->samples, config.sample_rate, kMeasuredSeconds);
    recorded = recording->samples.size();
  }
  EXPECT_LT(gap.length, config.sample_rate / 1000)
      << "a gap of " << gap.length * 1000.0 / config.sample_rate << " ms, ending "
      << (recorded - gap.end) * 1000.0 / config.sample_rate << " ms before the recording's end";
  EXPECT_NEAR(heard.rms, kToneAmplitude / std::numbers::sqrt2, 0.02);
  EXPECT_NEAR(heard.frequency, kToneHz, 3);
  EXPECT_EQ(probe->errors, 0);

  output.stream.reset();  // the release: ends the stream's thread and waits for it
  probe->released = true;
  capture->reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe->callbacks_after_release, 0u);
}

TEST(WasapiAudioIo, PauseStopsTheCallbacksAndPlayResumesThem) {
  WasapiAudioIo io;
  SineStream sine = sine_stream(io, output_device_named(io, kSpeakersSink));
  ASSERT_NE(sine.stream, nullptr);
  auto& stream = sine.stream;
  const auto& probe = sine.probe;

  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(eventually([&] { return probe->callbacks > 5; }, 2s));
  ASSERT_TRUE(stream->pause().has_value());
  std::size_t paused_at = probe->callbacks;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(probe->callbacks, paused_at);

  EXPECT_TRUE(stream->pause().has_value()) << "pausing a paused stream is no failure";
  ASSERT_TRUE(stream->play().has_value());
  EXPECT_TRUE(eventually([&] { return probe->callbacks > paused_at + 5; }, 2s));
  EXPECT_EQ(probe->errors, 0);
}

// wine accepts the loopback flag but has no capture service for a render endpoint, so the
// engine's capture cannot run under wine; on Windows the same call captures what plays.
TEST(WasapiAudioIo, LoopbackCaptureOfARenderEndpoint) {
  WasapiAudioIo io;
  Device speakers = output_device_named(io, kSpeakersSink);
  audio_io::DeviceConfig config = io.default_output_config(speakers).value();
  auto recording = std::make_shared<Recording>();
  auto loopback =
      io.build_loopback_stream(speakers, {config.channels, config.sample_rate},
                               record_first_channel(recording, config.channels), [](const audio_io::StreamError&) {});
  if (running_under_wine()) {
    ASSERT_FALSE(loopback.has_value());
    EXPECT_EQ(loopback.error().kind, audio_io::BuildStreamError::BackendSpecific);
    // AUDCLNT_E_WRONG_ENDPOINT_TYPE, for which wine has no message text.
    EXPECT_EQ(loopback.error().text(), "A backend-specific error has occurred: 0x88890003");
    return;
  }
  ASSERT_TRUE(loopback.has_value()) << loopback.error().text();
  SineStream output = sine_stream(io, speakers);
  ASSERT_NE(output.stream, nullptr);
  ASSERT_TRUE((*loopback)->play().has_value());
  ASSERT_TRUE(output.stream->play().has_value());
  std::this_thread::sleep_for(1s);
  std::lock_guard lock(recording->mutex);
  EXPECT_GT(measure_tail(recording->samples, config.sample_rate, 0.5).rms, 0.1);
}

// Run on its own, after every other test (wine_fixture.sh): the sink does not come back.
TEST(WasapiDeviceLoss, UnpluggedDeviceIsReportedOnceAndPlayAndPauseFailAfterwards) {
  auto unplug = environment(kUnplugCommandVariable);
  ASSERT_TRUE(unplug.has_value()) << kUnplugCommandVariable << " is set by tests/adapters/win32/wine_fixture.sh";

  WasapiAudioIo io;
  SineStream sine = sine_stream(io, output_device_named(io, kUnplugSink));
  ASSERT_NE(sine.stream, nullptr);
  auto& stream = sine.stream;
  const auto& probe = sine.probe;
  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(eventually([&] { return probe->callbacks > 5; }, 2s));

  ASSERT_TRUE(start_command(*unplug)) << *unplug;
  ASSERT_TRUE(eventually([&] { return probe->errors > 0; }, 5s)) << "the loss is reported";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe->errors, 1) << "and only once";
  {
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->error_values.front().kind, audio_io::StreamError::DeviceNotAvailable)
        << probe->error_values.front().text();
  }
  const char* gone = "the device associated with the stream is no longer available";
  auto played = stream->play();
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error().text(), gone);
  auto paused = stream->pause();
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error().text(), gone);

  std::size_t callbacks = probe->callbacks;
  stream.reset();
  EXPECT_EQ(probe->callbacks, callbacks);
}

}  // namespace
}  // namespace sonaquill::win32::test
