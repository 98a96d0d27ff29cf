#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "adapters/win32/sound/audio_io.h"
#include "adapters/win32/sound/audio_stream.h"
#include "adapters/win32/sound/scripted_audio_client.h"
#include "audio/device_stream.h"

namespace sonaquill::win32::test {
namespace {

using audio_io::DeviceConfig;
using audio_io::SampleFormat;
using audio_io::StreamControlError;
using audio_io::StreamError;
using Call = ScriptedAudioClient::Call;

constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr DWORD kStereoMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
constexpr DWORD kFivePointOneMask =
    kStereoMask | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;

// A mix format as a device reports it: the extensible form, or the plain one when `subformat`
// is null (PCM).
WAVEFORMATEXTENSIBLE mix_format(WORD channels, DWORD rate, WORD bits, const GUID* subformat, DWORD mask) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
  if (subformat == nullptr) {
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    return format;
  }
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask = mask;
  format.SubFormat = *subformat;
  return format;
}

const WAVEFORMATEXTENSIBLE kStereoFloat48k = mix_format(2, 48000, 32, &kSubtypeFloat, kStereoMask);

// The port on one scripted client: every device key gets the same client.
struct Rig {
  explicit Rig(const WAVEFORMATEXTENSIBLE& mix = kStereoFloat48k)
      : client(ScriptedAudioClient::create(mix.Format)),
        io([raw = client.get()](const audio_io::Device&) -> std::expected<ComPtr<IAudioClient>, HRESULT> {
          raw->AddRef();
          return ComPtr<IAudioClient>(static_cast<IAudioClient*>(raw));
        }) {}

  ComPtr<ScriptedAudioClient> client;
  WasapiAudioIo io;
  audio_io::Device device{"scripted endpoint"};
};

// What a stream's callbacks saw. Shared with the callbacks, which run on the stream's thread.
struct Probe {
  std::mutex mutex;
  std::vector<std::vector<float>> buffers;        // what each data callback got (input) or wrote (output)
  std::vector<audio_io::OutputRequest> requests;  // output: what each data callback was asked
  std::vector<StreamError> errors;
  std::atomic<int> data_calls{0};
  std::atomic<int> error_calls{0};

  std::size_t buffer_count() {
    std::lock_guard lock(mutex);
    return buffers.size();
  }
};

// Output callbacks that write 1, 2, 3, ... (scaled to the sample type) and keep what they wrote.
audio_io::OutputDataCallback counting_output(std::shared_ptr<Probe> probe, SampleFormat format) {
  auto written = [probe](std::vector<float> values, audio_io::OutputRequest request) {
    std::lock_guard lock(probe->mutex);
    probe->buffers.push_back(std::move(values));
    probe->requests.push_back(request);
    ++probe->data_calls;
  };
  if (format == SampleFormat::I16) {
    return audio_io::OutputCallbackI16(
        [written, next = 0](std::span<std::int16_t> out, audio_io::OutputRequest request) mutable {
          std::vector<float> values;
          for (std::int16_t& sample : out) values.push_back(sample = static_cast<std::int16_t>(++next));
          written(std::move(values), request);
          return out.size();
        });
  }
  return audio_io::OutputCallbackF32(
      [written, next = 0](std::span<float> out, audio_io::OutputRequest request) mutable {
        std::vector<float> values;
        for (float& sample : out) values.push_back(sample = static_cast<float>(++next) / 1024);
        written(std::move(values), request);
        return out.size();
      });
}

audio_io::InputDataCallback recording_input(std::shared_ptr<Probe> probe) {
  return audio_io::InputCallbackF32([probe](std::span<const float> in) {
    std::lock_guard lock(probe->mutex);
    probe->buffers.emplace_back(in.begin(), in.end());
    ++probe->data_calls;
  });
}

audio_io::ErrorCallback recording_errors(std::shared_ptr<Probe> probe) {
  return [probe](const StreamError& error) {
    std::lock_guard lock(probe->mutex);
    probe->errors.push_back(error);
    ++probe->error_calls;
  };
}

// The samples of a released render buffer, as floats.
std::vector<float> samples_of(const ScriptedAudioClient::RenderedBuffer& release, SampleFormat format) {
  std::vector<float> values;
  if (format == SampleFormat::I16) {
    std::vector<std::int16_t> raw(release.bytes.size() / sizeof(std::int16_t));
    std::memcpy(raw.data(), release.bytes.data(), release.bytes.size());
    values.assign(raw.begin(), raw.end());
  } else {
    values.resize(release.bytes.size() / sizeof(float));
    std::memcpy(values.data(), release.bytes.data(), release.bytes.size());
  }
  return values;
}

std::vector<std::byte> bytes_of(const std::vector<float>& samples) {
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::uint32_t frames_in(double ms, std::uint32_t rate) { return static_cast<std::uint32_t>(ms * rate / 1000); }

// Each mix format maps to the configuration the engine opens its stream with, and the stream
// opens the client in that configuration (extensible, the mix format's speaker mask when the
// channel counts agree) and hands the engine whole frames of it, one device period at a time.
TEST(WasapiStreamScripted, MixFormatsMapToTheEnginesConfigurationAndTheStreamsFormat) {
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE mix;
    DeviceConfig config;
    GUID opened_subformat;
    WORD opened_bits;
    DWORD opened_mask;
  };
  const Case cases[] = {
      {"float 48 kHz stereo", kStereoFloat48k, {2, 48000, SampleFormat::F32}, kSubtypeFloat, 32, kStereoMask},
      {"plain 16-bit PCM 44.1 kHz",
       mix_format(2, 44100, 16, nullptr, 0),
       {2, 44100, SampleFormat::I16},
       kSubtypePcm,
       16,
       0},
      {"float 48 kHz 5.1",
       mix_format(6, 48000, 32, &kSubtypeFloat, kFivePointOneMask),
       {6, 48000, SampleFormat::F32},
       kSubtypeFloat,
       32,
       kFivePointOneMask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.mix);
    auto config = rig.io.default_output_config(rig.device);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(*config, c.config);

    auto probe = std::make_shared<Probe>();
    auto stream = rig.io.build_output_stream(rig.device, {config->channels, config->sample_rate},
                                             counting_output(probe, config->format), recording_errors(probe));
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    const WAVEFORMATEXTENSIBLE& opened = rig.client->initialised_format();
    EXPECT_EQ(opened.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_TRUE(IsEqualGUID(opened.SubFormat, c.opened_subformat));
    EXPECT_EQ(opened.Format.wBitsPerSample, c.opened_bits);
    EXPECT_EQ(opened.Format.nChannels, c.config.channels);
    EXPECT_EQ(opened.Format.nSamplesPerSec, c.config.sample_rate);
    EXPECT_EQ(opened.Format.nBlockAlign, c.config.channels * c.opened_bits / 8);
    EXPECT_EQ(opened.dwChannelMask, c.opened_mask);

    ASSERT_TRUE((*stream)->play().has_value());
    std::vector<ScriptedAudioClient::RenderedBuffer> releases = rig.client->releases();
    ASSERT_EQ(releases.size(), 2u) << "silence, then one period of sound";
    const std::uint32_t period = frames_in(10, c.config.sample_rate);
    EXPECT_EQ(releases[1].frames, period);
    std::lock_guard lock(probe->mutex);
    ASSERT_EQ(probe->buffers.size(), 1u);
    EXPECT_EQ(probe->buffers[0].size(), std::size_t{period} * c.config.channels);
    EXPECT_EQ(samples_of(releases[1], c.config.format), probe->buffers[0]) << "what the engine wrote is played";
  }
}

// A render stream keeps 50 ms queued in a 100 ms buffer: on play it queues silence up to one
// period short of that, one period of sound, and only then starts the client; later buffer
// events top the queue up to 50 ms in period pieces, each asked for with what is queued ahead of
// it (a period short of the target in the steady rhythm). A pause stops the client and drops the
// queue, so the next play primes afresh.
TEST(WasapiStreamScripted, RenderKeepsItsTargetQueuedInPeriodPieces) {
  Rig rig;
  auto probe = std::make_shared<Probe>();
  auto stream = rig.io.build_output_stream(rig.device, {2, 48000}, counting_output(probe, SampleFormat::F32),
                                           recording_errors(probe));
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  EXPECT_EQ(rig.client->initialised_duration(), 1'000'000) << "100 ms, in 100 ns units";
  EXPECT_EQ(rig.client->initialised_flags(), static_cast<DWORD>(AUDCLNT_STREAMFLAGS_EVENTCALLBACK));
  const std::uint32_t period = frames_in(10, 48000);
  const std::uint32_t target = frames_in(50, 48000);

  ASSERT_TRUE((*stream)->play().has_value());
  std::vector<ScriptedAudioClient::RenderedBuffer> primed = rig.client->releases();
  ASSERT_EQ(primed.size(), 2u);
  EXPECT_EQ(primed[0].frames, target - period);
  EXPECT_EQ(primed[0].flags, static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT));
  EXPECT_EQ(primed[1].frames, period);
  EXPECT_EQ(primed[1].flags, 0u);
  EXPECT_EQ(rig.client->calls(), (std::vector<Call>{Call::RenderRelease, Call::RenderRelease, Call::Start}));
  const auto requests = [&] {
    std::lock_guard lock(probe->mutex);
    return probe->requests;
  };
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].queued, target - period) << "the primed period is asked for in rhythm";
  EXPECT_EQ(requests()[0].usual_queued, target - period);

  struct Refill {
    std::uint32_t padding;
    std::uint64_t underruns;  // counted so far, after the refill
  };
  // 20 ms still queued: three periods; nothing queued: a gap was heard, five periods.
  for (Refill refill : {Refill{2 * period, 0}, Refill{0, 1}}) {
    const std::size_t before = rig.client->releases().size();
    rig.client->set_padding(refill.padding);
    rig.client->signal();
    ASSERT_TRUE(rig.client->wait_until([&] { return rig.client->padding() == target; }));
    std::vector<ScriptedAudioClient::RenderedBuffer> releases = rig.client->releases();
    ASSERT_EQ(releases.size() - before, (target - refill.padding) / period);
    for (std::size_t i = before; i < releases.size(); ++i) EXPECT_EQ(releases[i].frames, period);
    const auto asked = requests();
    for (std::size_t i = 0; i < (target - refill.padding) / period; ++i) {
      const audio_io::OutputRequest& request = asked[asked.size() - (target - refill.padding) / period + i];
      EXPECT_EQ(request.queued, refill.padding + i * period) << "what plays before piece " << i;
      EXPECT_EQ(request.usual_queued, target - period);
    }
    EXPECT_EQ((*stream)->underrun_count(), refill.underruns);
  }

  ASSERT_TRUE((*stream)->pause().has_value());
  std::vector<Call> calls = rig.client->calls();
  EXPECT_EQ(std::vector<Call>(calls.end() - 2, calls.end()), (std::vector<Call>{Call::Stop, Call::Reset}));
  const std::size_t before = rig.client->releases().size();
  ASSERT_TRUE((*stream)->play().has_value());
  std::vector<ScriptedAudioClient::RenderedBuffer> replayed = rig.client->releases();
  ASSERT_EQ(replayed.size(), before + 2);
  EXPECT_EQ(replayed[before].flags, static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT));
  EXPECT_EQ(probe->error_calls, 0);
}

// A capture stream passes every packet on as it came, a packet marked silent as zeros of its
// length, and nothing for a poll that finds no packet or an empty buffer.
TEST(WasapiStreamScripted, CapturePassesPacketsOnSilentOnesAsZerosAndEmptyBuffersAsNothing) {
  Rig rig;
  auto probe = std::make_shared<Probe>();
  auto stream = rig.io.build_capture_stream(rig.device, {2, 48000}, recording_input(probe), recording_errors(probe));
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  EXPECT_EQ(rig.client->initialised_duration(), 2'000'000) << "200 ms, in 100 ns units";
  ASSERT_TRUE((*stream)->play().has_value());

  const std::vector<float> sound = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f};
  const std::vector<float> stale = {0.9f, 0.9f, 0.9f, 0.9f};  // what a silent packet's memory may hold
  rig.client->queue_packet({bytes_of(sound), 0});
  rig.client->queue_packet({bytes_of(stale), AUDCLNT_BUFFERFLAGS_SILENT});
  rig.client->signal();
  ASSERT_TRUE(rig.client->wait_until([&] { return probe->buffer_count() == 2; }));

  // The next poll finds a packet but an empty buffer; the one after gets the packet.
  const std::size_t empty_before = rig.client->empty_answers();
  rig.client->answer_next_capture_empty();
  rig.client->queue_packet({bytes_of(sound), 0});
  rig.client->signal();
  ASSERT_TRUE(rig.client->wait_until([&] { return probe->buffer_count() == 3; }));
  EXPECT_GT(rig.client->empty_answers(), empty_before);
  rig.client->signal();  // and a poll with no packet at all
  ASSERT_TRUE(rig.client->wait_until([&] { return rig.client->empty_answers() > empty_before + 1; }));

  ASSERT_TRUE((*stream)->pause().has_value());  // answered once the thread has served its polls
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->buffers, (std::vector<std::vector<float>>{sound, std::vector<float>(stale.size(), 0.0f), sound}));
  EXPECT_TRUE(probe->errors.empty());
}

// A client that fails while the stream runs ends it: the error callback hears of it once (the
// device gone as DeviceNotAvailable, anything else with the system's description), no data
// callback follows, and play and pause fail from then on.
TEST(WasapiStreamScripted, FailureWhileRunningIsReportedOnceAndEndsTheStream) {
  enum class Kind { Render, Capture };
  struct Case {
    const char* name;
    Kind kind;
    HRESULT failure;
    StreamError::Kind reported;
  };
  const Case cases[] = {
      {"render: device invalidated", Kind::Render, AUDCLNT_E_DEVICE_INVALIDATED, StreamError::DeviceNotAvailable},
      {"capture: device invalidated", Kind::Capture, AUDCLNT_E_DEVICE_INVALIDATED, StreamError::DeviceNotAvailable},
      {"render: audio service stopped", Kind::Render, AUDCLNT_E_SERVICE_NOT_RUNNING, StreamError::BackendSpecific},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto probe = std::make_shared<Probe>();
    auto built =
        c.kind == Kind::Render
            ? rig.io.build_output_stream(rig.device, {2, 48000}, counting_output(probe, SampleFormat::F32),
                                         recording_errors(probe))
            : rig.io.build_capture_stream(rig.device, {2, 48000}, recording_input(probe), recording_errors(probe));
    ASSERT_TRUE(built.has_value()) << built.error().text();
    std::unique_ptr<audio_io::Stream> stream = *std::move(built);
    ASSERT_TRUE(stream->play().has_value());

    if (c.kind == Kind::Render) {
      rig.client->fail_padding(c.failure);
    } else {
      rig.client->fail_capture_buffer(c.failure);
      rig.client->queue_packet({bytes_of({0.5f, 0.5f}), 0});
    }
    const int data_calls = probe->data_calls;
    rig.client->signal();
    ASSERT_TRUE(rig.client->wait_until([&] { return probe->error_calls > 0; }));

    auto played = stream->play();  // answered once the thread has ended
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().kind, StreamControlError::DeviceNotAvailable);
    EXPECT_FALSE(stream->pause().has_value());
    rig.client->signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(probe->error_calls, 1);
    EXPECT_EQ(probe->data_calls, data_calls);
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->errors[0].kind, c.reported) << probe->errors[0].text();
    if (c.reported == StreamError::BackendSpecific) {
      EXPECT_FALSE(probe->errors[0].description.empty());
    }
  }
}

// Steady time from the system's clock, for the engine's reader.
class SteadyClock final : public Clock {
 public:
  FileTime now() override { return 0; }
  std::int64_t steady_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// A play whose Start fails is answered with the failure and nothing else: no error callback,
// so the engine's record keeps its error text and stays inactive, and the stream plays once
// the client lets it.
TEST(WasapiStreamScripted, FailedPlayIsAnsweredWithoutTheErrorCallbackAndLeavesTheStreamUsable) {
  struct Case {
    HRESULT failure;
    StreamControlError::Kind answered;
  };
  for (Case c : {Case{AUDCLNT_E_DEVICE_INVALIDATED, StreamControlError::DeviceNotAvailable},
                 Case{AUDCLNT_E_SERVICE_NOT_RUNNING, StreamControlError::BackendSpecific}}) {
    SCOPED_TRACE(c.failure);
    Rig rig;
    SteadyClock clock;
    auto built = DeviceStream::build(
        rig.io, rig.device, {.id = "id-1", .name = "Scripted", .ring = std::make_shared<MixBuffer>(), .clock = &clock});
    ASSERT_TRUE(built.has_value()) << built.error().display();
    DeviceStream& record = *built;
    record.cells->error.set("an earlier failure");

    rig.client->fail_start(c.failure);
    auto started = record.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, AudioError::StreamInit);
    EXPECT_EQ(record.cells->error.get(), "an earlier failure");
    EXPECT_FALSE(record.cells->active.load());
    auto played = record.stream->play();
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().kind, c.answered);
    if (c.answered == StreamControlError::BackendSpecific) {
      EXPECT_FALSE(played.error().description.empty());
    }
    EXPECT_EQ(rig.client->padding(), 0u) << "what was queued for the failed start is dropped";

    rig.client->fail_start(S_OK);
    ASSERT_TRUE(record.start().has_value());
    EXPECT_TRUE(record.cells->active.load());
    EXPECT_EQ(record.cells->error.get(), std::nullopt);
    rig.client->set_padding(0);
    rig.client->signal();
    EXPECT_TRUE(rig.client->wait_until([&] { return (*built).stream->underrun_count() > 0; })) << "it plays";
  }
}

}  // namespace
}  // namespace sonaquill::win32::test
