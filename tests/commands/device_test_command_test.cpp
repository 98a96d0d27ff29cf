#include "commands/device_test_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/playback_commands.h"
#include "support/playback_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::PlaybackFixture;

class DeviceTestCommandTest : public testing::Test, public PlaybackFixture {
 protected:
  // Holds every stopper in its sleep until the test advances the clock.
  DeviceTestCommandTest() { fake.clock.set_auto_advance(false); }

  std::string rejection(std::string_view id) {
    auto result = test_output_device(state, id);
    return result ? std::string("(accepted)") : result.error().display();
  }

  // Fills the shared ring with a constant 0.5, as a capture of steady sound would.
  void feed_ring() {
    auto engine = state.audio_manager.lock();
    std::vector<float> frames(2 * 4800, 0.5f);
    std::scoped_lock guard(engine->mix->mutex());
    engine->mix->write_frames(frames, 2);
  }

  // The amplitude that the device's newest output stream renders from the steady ring.
  float rendered_amplitude(const std::string& id) {
    auto info = fake.audio_io.output_stream_on(id);
    if (!info || !fake.audio_io.pump(info->id, 480)) return -1.0f;
    auto last = fake.audio_io.stream(info->id)->last_f32;
    for (float x : last) EXPECT_EQ(x, last.front());
    return last.front();
  }

  static float amplitude_at(float gain) { return 0.5f * std::pow(gain, 2.5f); }

  // Lets the one running test end: its stopper must be asleep before the clock moves, or it
  // would sleep from the later time.
  void end_test() {
    fake.clock.wait_for_sleepers(1);
    fake.clock.advance(2500ms);
    ASSERT_TRUE(eventually([&] { return !fake.audio_io.output_stream_on(kSpeakersId); }));
  }

  AudioManager::ById<float> engine_volumes() { return state.audio_manager.lock()->device_volumes; }
};

TEST_F(DeviceTestCommandTest, AnUnknownIdIsRejected) {
  EXPECT_EQ(rejection("{nope}"), "Audio device not found: Device ID {nope} not found");
  EXPECT_EQ(rejection("{S}"), "Audio device not found: Device ID {S} not found") << "ids compare byte for byte";
  EXPECT_TRUE(fake.audio_io.streams().empty());
}

// Each failure leaves no stream behind and changes neither the engine nor the device list.
TEST_F(DeviceTestCommandTest, FailuresReplyTheirTextsAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(PlaybackFixture&)> script;
    std::string expected;
  };
  const audio_io::BuildStreamError build_error{audio_io::BuildStreamError::BackendSpecific, "no buffer"};
  const audio_io::StreamControlError play_error{audio_io::StreamControlError::BackendSpecific, "refused"};
  const Case cases[] = {
      {"no library device and no default",
       [](PlaybackFixture& f) { f.fake.audio_io.remove_device(kSpeakersId); },
       "Audio device not found: Could not find audio device 'Speakers' (ID: {s})"},
      {"format neither I16 nor F32",
       [](PlaybackFixture& f) {
         f.fake.audio_io.add_device({kSpeakersId, "Speakers", audio_io::DeviceConfig{2, 48000, audio_io::SampleFormat::I32}});
       },
       "Unsupported audio format or sample rate: Unsupported sample format I32 for device Speakers"},
      {"build fails",
       [&](PlaybackFixture& f) { f.fake.audio_io.set_build_failure(kSpeakersId, build_error); },
       "Audio stream initialization failed: Failed to build stream for Speakers: " + build_error.text()},
      {"start fails",
       [&](PlaybackFixture& f) { f.fake.audio_io.set_play_failure(kSpeakersId, play_error); },
       "Audio stream initialization failed: Failed to start stream on Speakers: " + play_error.text()},
  };
  for (const Case& c : cases) {
    PlaybackFixture f;
    ASSERT_TRUE(start_playback(f.state));
    c.script(f);
    const auto devices_before = *f.state.devices.lock();
    const auto streams_before = f.fake.audio_io.streams().size();
    const PlaybackState state_before = get_playback_state(f.state).value();

    auto result = test_output_device(f.state, kSpeakersId);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.expected) << c.name;
    EXPECT_EQ(f.fake.audio_io.streams().size(), streams_before) << c.name;
    EXPECT_EQ(*f.state.devices.lock(), devices_before) << c.name;
    EXPECT_EQ(get_playback_state(f.state).value(), state_before) << c.name;
    EXPECT_TRUE(f.fake.clock.sleeps().empty()) << c.name << ": no stopper started";
  }
}

// The test plays at the device's own engine volume, or 0.85 when it has none, whatever the
// master values, the device's mute and its stored record say.
TEST_F(DeviceTestCommandTest, GainIsTheDeviceVolumeOrTheDefault) {
  struct Case {
    const char* name;
    std::function<void(AudioManager&, AudioDevice&)> script;
    float gain;
  };
  const Case cases[] = {
      {"never set", [](AudioManager&, AudioDevice&) {}, 0.85f},
      {"master mute and a stored record volume",
       [](AudioManager& e, AudioDevice& d) {
         e.master_mute = true;
         e.master_volume = 0.2f;
         d.software_volume = 0.3f;
       },
       0.85f},
      {"set to 0.4", [](AudioManager& e, AudioDevice&) { e.device_volumes[kSpeakersId] = 0.4f; }, 0.4f},
      {"device muted",
       [](AudioManager& e, AudioDevice& d) {
         e.device_mutes[kSpeakersId] = true;
         d.software_mute = true;
         e.device_delays[kSpeakersId] = 300;
       },
       0.85f},
  };
  for (const Case& c : cases) {
    PlaybackFixture f;
    f.fake.clock.set_auto_advance(false);
    {
      auto devices = f.state.devices.lock();
      auto engine = f.state.audio_manager.lock();
      c.script(*engine, (*devices)[1]);
    }
    {
      auto engine = f.state.audio_manager.lock();
      std::vector<float> frames(2 * 4800, 0.5f);
      std::scoped_lock guard(engine->mix->mutex());
      engine->mix->write_frames(frames, 2);
    }
    ASSERT_TRUE(test_output_device(f.state, kSpeakersId)) << c.name;
    auto info = f.fake.audio_io.output_stream_on(kSpeakersId);
    ASSERT_TRUE(info && info->playing) << c.name;
    ASSERT_TRUE(f.fake.audio_io.pump(info->id, 480)) << c.name;
    const auto out = f.fake.audio_io.stream(info->id)->last_f32;
    ASSERT_EQ(out.size(), 960u) << c.name;
    for (float x : out) ASSERT_FLOAT_EQ(x, amplitude_at(c.gain)) << c.name << ": no delay, no mute";
  }
}

TEST_F(DeviceTestCommandTest, RepliesAtOnceAndTheStopperReleasesTheStream2500MsLater) {
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  fake.clock.wait_for_sleepers(1);
  EXPECT_EQ(fake.clock.sleeps(), std::vector<std::chrono::nanoseconds>{2500ms});
  ASSERT_TRUE(fake.audio_io.output_stream_on(kSpeakersId));
  EXPECT_TRUE(fake.audio_io.output_stream_on(kSpeakersId)->playing);

  fake.clock.advance(2499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fake.audio_io.output_stream_on(kSpeakersId)) << "still sleeping";

  fake.clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return !fake.audio_io.output_stream_on(kSpeakersId); }));
}

TEST_F(DeviceTestCommandTest, PlaybackCommandsNeitherSeeNorStopTheTest) {
  ASSERT_TRUE(start_playback(state));
  const auto engine_stream = fake.audio_io.output_stream_on(kSpeakersId)->id;
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  const auto test_stream = fake.audio_io.output_stream_on(kSpeakersId)->id;
  ASSERT_NE(test_stream, engine_stream);
  EXPECT_EQ(get_playback_state(state)->active_stream_count, 2u);

  ASSERT_TRUE(set_master_mute(state, true));
  ASSERT_TRUE(set_master_volume(state, 0.1f));
  feed_ring();
  EXPECT_FLOAT_EQ(rendered_amplitude(kSpeakersId), amplitude_at(0.85f));

  ASSERT_TRUE(stop_playback(state));
  EXPECT_EQ(get_playback_state(state)->active_stream_count, 0u);
  ASSERT_TRUE(fake.audio_io.stream(test_stream));
  EXPECT_TRUE(fake.audio_io.stream(test_stream)->playing);
  EXPECT_FALSE(fake.audio_io.stream(engine_stream));

  end_test();
}

TEST_F(DeviceTestCommandTest, TestsOverlapEachOnItsOwnStream) {
  const auto before = fake.audio_io.streams().size();
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  ASSERT_TRUE(test_output_device(state, kVirtualId)) << "a virtual device is tested like any other";
  fake.clock.wait_for_sleepers(3);
  EXPECT_EQ(fake.audio_io.streams().size(), before + 3);
  fake.clock.advance(2500ms);
  EXPECT_TRUE(eventually([&] { return fake.audio_io.streams().empty(); }));
  EXPECT_EQ(engine_volumes(), (AudioManager::ById<float>{})) << "nothing stored in the engine";
}

}  // namespace
}  // namespace sonaquill
