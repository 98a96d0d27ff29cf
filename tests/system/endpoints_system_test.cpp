// The endpoint view of a real sound server (PulseAudio or PipeWire): enumeration and
// classification, the default sink, and notifications as the page receives them.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/linux/platform.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_enumeration.h"
#include "endpoints/endpoint_watcher.h"
#include "support/endpoint_doubles.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh sound server from SetUp. The Linux platform is built on first use, so it
// connects to that server.
class EndpointsOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::SoundServer::start();
    // A fatal failure in SetUp skips the test body.
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  Platform& platform() {
    // Built once and reused, so every call in a test shares one platform and connection.
    if (!linux_) {
      auto made = make_linux_platform();
      EXPECT_TRUE(made) << made.error();
      if (made) linux_ = std::move(*made);
    }
    return linux_->platform();
  }

  // Returns the module index, or 0 after recording a failure.
  std::uint32_t load(const test::NullSink& sink) {
    auto index = server_->load_null_sink(sink);
    EXPECT_TRUE(index) << index.error();
    return index.value_or(0);
  }

  // Declared first, destroyed last: the platform disconnects before the daemon stops.
  std::unique_ptr<test::SoundServer> server_;
  std::unique_ptr<LinuxPlatform> linux_;
};

const AudioDevice* by_id(const std::vector<AudioDevice>& devices, std::string_view id) {
  for (const AudioDevice& d : devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

TEST_F(EndpointsOnSoundServer, ListsSinksInServerOrderAndClassifiesThemFromTheirProperties) {
  struct Case {
    test::NullSink sink;
    std::string name;  // as the page shows it
    DeviceType type;
  };
  // Rows are in load order, which is also the order enumeration is expected to report. device.bus
  // usb gives Usb. Bluetooth with a headphone form factor gives Bluetooth. The hdmi-stereo and
  // iec958-stereo profiles both give HdmiDisplayPort. A headphone form factor alone gives Headset,
  // and a speaker form factor gives AuxLine. No properties gives Unknown.
  const Case cases[] = {
      {{"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"}, "Sonaquill Virtual Speaker", DeviceType::Virtual},
      {{"dac", "Desk DAC", {{"device.bus", "usb"}}}, "Desk DAC", DeviceType::Usb},
      {{"phones", "Travel Phones", {{"device.bus", "bluetooth"}, {"device.form_factor", "headphone"}}},
       "Travel Phones",
       DeviceType::Bluetooth},
      {{"telly", "Built-in Audio Digital Stereo (HDMI)", {{"device.profile.name", "hdmi-stereo"}}},
       "Built-in Audio Digital Stereo (HDMI)",
       DeviceType::HdmiDisplayPort},
      {{"optical", "Digital Output", {{"device.profile.name", "iec958-stereo"}}},
       "Digital Output",
       DeviceType::HdmiDisplayPort},
      {{"cans", "Studio Monitor Out", {{"device.form_factor", "headphone"}}},
       "Studio Monitor Out",
       DeviceType::Headset},
      {{"shelf", "Shelf", {{"device.form_factor", "speaker"}}}, "Shelf", DeviceType::AuxLine},
      {{"plain", "Plain Sink"}, "Plain Sink", DeviceType::Unknown},
      // Some other program's virtual device gets the product's display name.
      {{"relay", "AudioRelay Bridge"}, "Sonaquill Virtual Speaker", DeviceType::Virtual},
  };
  for (const Case& c : cases) load(c.sink);
  // The server has one default sink, so is_default and is_default_comm are both expected true for
  // dac only.
  ASSERT_TRUE(server_->set_default_sink("dac"));
  // Volume and mute are set on shelf alone, so that system_volume 0.5 and system_mute true are
  // read from that sink.
  ASSERT_TRUE(server_->pactl({"set-sink-volume", "shelf", "50%"}));
  ASSERT_TRUE(server_->pactl({"set-sink-mute", "shelf", "1"}));

  auto devices = enumerate_output_devices(platform().core_audio, platform().policy_config);
  ASSERT_TRUE(devices) << devices->size();
  // An equal count means the list holds only the sinks loaded here.
  ASSERT_EQ(devices->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sink.name);
    const AudioDevice& d = (*devices)[i];
    EXPECT_EQ(d.id, cases[i].sink.name);
    EXPECT_EQ(d.name, cases[i].name);
    EXPECT_EQ(d.device_type, cases[i].type);
    EXPECT_EQ(d.is_default, d.id == "dac");
    EXPECT_EQ(d.is_default_comm, d.id == "dac");
  }
  const AudioDevice* shelf = by_id(*devices, "shelf");
  ASSERT_NE(shelf, nullptr);
  // value_or(-1) turns a missing volume into a failed comparison rather than an exception.
  EXPECT_NEAR(shelf->system_volume.value_or(-1.0f), 0.5f, 0.01f);
  EXPECT_EQ(shelf->system_mute, true);

  // The audio library sees the same sinks, by description, with their own formats.
  AudioIo& io = platform().audio_io;
  // The audio I/O layer lists the same sinks; index 1 is dac by load order and is named by its
  // description.
  auto listed = io.output_devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), std::size(cases));
  EXPECT_EQ(io.device_name((*listed)[1]).value_or(""), "Desk DAC");
  EXPECT_EQ(io.default_output_device(), audio_io::Device{"dac"});
  // dac was loaded without a rate or format, and its expected default is 2 channels at 48000 Hz in
  // 32-bit float.
  EXPECT_EQ(io.default_output_config(audio_io::Device{"dac"}),
            (audio_io::DeviceConfig{2, 48000, audio_io::SampleFormat::F32}));
}

TEST_F(EndpointsOnSoundServer, DefaultFormatsAndMissingDevices) {
  // Each sink has its own channels, rate and format. s16le maps to I16, u8 to U8 and s32le to I32,
  // while ulaw is expected to give StreamTypeNotSupported.
  load({"cd", "CD Rate", {}, 44100, "s16le", 2});
  load({"mono", "Mono", {}, 22050, "u8", 1});
  load({"wide", "Wide", {}, 96000, "s32le", 6});
  load({"phone", "Phone", {}, 8000, "ulaw", 1});
  AudioIo& io = platform().audio_io;
  using audio_io::DefaultConfigError;
  using audio_io::DeviceConfig;
  using audio_io::SampleFormat;
  // PipeWire's null sinks take any PCM format at load but report the float they mix in.
  auto native = [&](SampleFormat format) {
    // Under PipeWire every expected format becomes F32.
    return server_->kind() == test::SoundServerKind::PipeWire ? SampleFormat::F32 : format;
  };
  EXPECT_EQ(io.default_output_config({"cd"}), (DeviceConfig{2, 44100, native(SampleFormat::I16)}));
  EXPECT_EQ(io.default_output_config({"mono"}), (DeviceConfig{1, 22050, native(SampleFormat::U8)}));
  EXPECT_EQ(io.default_output_config({"wide"}), (DeviceConfig{6, 96000, native(SampleFormat::I32)}));
  EXPECT_EQ(io.default_output_config({"phone"}).error().kind, DefaultConfigError::StreamTypeNotSupported);
  // "gone" was never loaded; the error text is compared verbatim, and device_name gives no value.
  EXPECT_EQ(io.default_output_config({"gone"}).error().text(),
            "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_FALSE(io.device_name({"gone"}));

  // Both the output and loopback builds on a missing device must fail with DeviceNotAvailable; the
  // callbacks only satisfy the signatures.
  auto built = io.build_output_stream(
      {"gone"}, {2, 48000},
      audio_io::OutputCallbackF32([](std::span<float> b, audio_io::OutputRequest) { return b.size(); }),
      [](const audio_io::StreamError&) {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, audio_io::BuildStreamError::DeviceNotAvailable);
  auto capture =
      io.build_loopback_stream({"gone"}, {2, 48000}, audio_io::InputCallbackF32([](std::span<const float>) {}),
                               [](const audio_io::StreamError&) {});
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().kind, audio_io::BuildStreamError::DeviceNotAvailable);
}

TEST_F(EndpointsOnSoundServer, SettingTheDefaultEndpointSetsTheDefaultSink) {
  load({"a", "Out A"});
  load({"b", "Out B"});
  ASSERT_TRUE(server_->set_default_sink("a"));

  // The change goes through policy_config and is checked both on the server and in a fresh
  // enumeration.
  ASSERT_TRUE(set_default_endpoint(platform().policy_config, "b"));
  EXPECT_EQ(server_->default_sink().value_or(""), "b");
  auto devices = enumerate_output_devices(platform().core_audio, platform().policy_config);
  ASSERT_TRUE(devices);
  EXPECT_TRUE(by_id(*devices, "b")->is_default);
  EXPECT_FALSE(by_id(*devices, "a")->is_default);

  // An unknown id must fail with this exact message and leave the default sink as b.
  auto refused = set_default_endpoint(platform().policy_config, "nowhere");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Windows Core Audio initialization error: Failed to set default audio endpoint: r0=HRESULT(0x80070490), "
            "r1=HRESULT(0x80070490), r2=HRESULT(0x80070490)");
  EXPECT_EQ(server_->default_sink().value_or(""), "b");
}

// Waits until the emitter has seen `count` events, then a little longer for any extra.
std::vector<std::pair<std::string, std::string>> settle(const test::RecordingEmitter& emitter, std::size_t count) {
  // Waits up to 5 s for `count` events, then always 500 ms more, so a late duplicate is included
  // and fails the caller's equality check.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (emitter.events().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  return emitter.events();
}

TEST_F(EndpointsOnSoundServer, EachChangeReachesThePageAsOneEvent) {
  load({"a", "Out A"});
  ASSERT_TRUE(server_->set_default_sink("a"));
  auto emitter = std::make_shared<test::RecordingEmitter>();
  auto enumerator = platform().core_audio.create_enumerator();
  ASSERT_TRUE(enumerator);
  ASSERT_TRUE((*enumerator)->register_endpoint_notification_callback(std::make_shared<EndpointNotifier>(emitter)));
  using Events = std::vector<std::pair<std::string, std::string>>;
  // Each event is recorded as a name and payload pair, and every payload here is "null".
  const std::pair<std::string, std::string> state_changed{"device-state-changed", "null"};
  const std::pair<std::string, std::string> default_changed{"default-device-changed", "null"};

  // Loading a sink is expected to give exactly one state change.
  const std::uint32_t b = load({"b", "Out B"});
  EXPECT_EQ(settle(*emitter, 1), Events({state_changed}));

  ASSERT_TRUE(server_->set_default_sink("b"));
  EXPECT_EQ(settle(*emitter, 2), Events({state_changed, default_changed}));

  ASSERT_TRUE(server_->set_default_sink("a"));
  ASSERT_TRUE(server_->unload_module(b));
  // The emitter keeps every event, so the expected list grows. Switching the default back gives
  // default_changed, and unloading b gives state_changed, in that order.
  EXPECT_EQ(settle(*emitter, 4), Events({state_changed, default_changed, default_changed, state_changed}));

  // Volume changes are no endpoint notification, as on Windows.
  ASSERT_TRUE(server_->pactl({"set-sink-volume", "a", "30%"}));
  // Still 4 after the extra 500 ms means the volume change added nothing.
  EXPECT_EQ(settle(*emitter, 4).size(), 4u);

  // Once the enumerator goes, so does the registration.
  enumerator->reset();
  load({"c", "Out C"});
  EXPECT_EQ(settle(*emitter, 4).size(), 4u);
}

TEST_F(EndpointsOnSoundServer, ComesBackWhenTheServerRestarts) {
  load({"a", "Out A"});
  auto emitter = std::make_shared<test::RecordingEmitter>();
  auto enumerator = platform().core_audio.create_enumerator();
  ASSERT_TRUE(enumerator);
  ASSERT_TRUE((*enumerator)->register_endpoint_notification_callback(std::make_shared<EndpointNotifier>(emitter)));

  // The restarted server holds only b, not a.
  ASSERT_TRUE(server_->restart());
  load({"b", "Out B"});
  // Every call answers at once, failing until the connection is back, then seeing the new
  // server; its changes reach the page again.
  std::vector<std::string> ids;
  // Polls every 50 ms for up to 5 s. Each enumeration must answer within 1 s even while
  // disconnected. ids keeps the last successful list so the check below reports it.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    const auto asked = std::chrono::steady_clock::now();
    auto devices = enumerate_output_devices(platform().core_audio, platform().policy_config);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    if (devices) {
      ids.clear();
      for (const AudioDevice& d : *devices) ids.push_back(d.id);
      if (ids == std::vector<std::string>{"b"}) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(ids, std::vector<std::string>{"b"});
  // The restart gives at least one event; the exact count is not fixed.
  EXPECT_GE(settle(*emitter, 1).size(), 1u);
  // Loading c must add at least one event beyond `before`, showing that notifications come from
  // the new server.
  const std::size_t before = emitter->events().size();
  load({"c", "Out C"});
  EXPECT_GT(settle(*emitter, before + 1).size(), before);
}

}  // namespace
}  // namespace sonaquill
