/*
 * Checks test_output_device, which opens a separate output stream on one device, replies at once,
 * and leaves a detached stopper to pause and release that stream after a sleep. PlaybackFixture
 * supplies a fake audio library, thread spawner and clock. Each test runs the stopper by hand
 * through run_stopper and reads the recorded sleeps instead of waiting. Tests fill the engine's
 * mix ring with a constant 0.5, pump the test stream, and compare every rendered sample with
 * amplitude_at of the expected gain. Failures must leave streams, the device list, engine state
 * and spawned threads as they were.
 */
#include "commands/device_test_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "commands/playback_commands.h"
#include "support/playback_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::PlaybackFixture;

class DeviceTestCommandTest : public testing::Test, public PlaybackFixture {
 protected:
  // Maps the reply to the error's display text, or to "(accepted)" on success, so both outcomes
  // compare as plain strings; an accepted call leaves a stopper that the caller has to run.
  std::string rejection(std::string_view id) {
    auto result = test_output_device(state, id);
    return result ? std::string("(accepted)") : result.error().display();
  }

  // Fills the shared ring with a constant 0.5, as a capture of steady sound would.
  void feed_ring() {
    // The engine guard is held for all ten writes. 10 blocks of 480 stereo frames put 4800 frames
    // (9600 samples) in the ring, more than one 480-frame pump reads.
    auto engine = state.audio_manager.lock();
    std::vector<float> frames(2 * 480, 0.5f);
    for (int block = 0; block < 10; ++block) engine->mix()->lock().write_frames(frames, 2);
  }

  // The amplitude that the device's newest output stream renders from the steady ring.
  float rendered_amplitude(const std::string& id) {
    // Returns -1 when the device has no output stream or the pump fails. amplitude_at is never
    // negative for a non-negative gain, so that case always fails the comparison. Every pumped
    // sample must match the first, since the ring holds one constant value.
    auto info = fake.audio_io.output_stream_on(id);
    if (!info || !fake.audio_io.pump(info->id, 480)) return -1.0f;
    auto last = fake.audio_io.stream(info->id)->last_f32;
    for (float x : last) EXPECT_EQ(x, last.front());
    return last.front();
  }

  // The tests require output to follow 0.5 * gain^2.5 for the steady 0.5 input. For example, gain
  // 0.85 gives 0.5 * 0.666 ≈ 0.333, and gain 0.4 gives 0.5 * 0.101 ≈ 0.051.
  static float amplitude_at(float gain) { return 0.5f * std::pow(gain, 2.5f); }

  // Runs the stopper of the test with this index (0: the first) on the test's thread; the
  // clock advances through its sleep.
  void run_stopper(std::size_t index) {
    // take_spawned returns the function given to the spawn request with this index. Calling it
    // runs the stopper on this thread, and the fake clock records its sleep instead of blocking.
    auto stopper = fake.threads.take_spawned(index);
    ASSERT_TRUE(stopper) << "no stopper " << index;
    stopper();
  }
};

TEST_F(DeviceTestCommandTest, AnUnknownIdIsRejected) {
  // Neither id is listed. The second differs from kSpeakersId, shown as {s} in the texts below,
  // only in letter case. No stream is built for either.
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
  // In the first case the library no longer offers the device while its record stays listed, which
  // is why the text still names 'Speakers' and its id. The build and start cases check that the
  // library's own error text is carried into the reply.
  const Case cases[] = {
      {"no library device and no default", [](PlaybackFixture& f) { f.fake.audio_io.remove_device(kSpeakersId); },
       "Audio device not found: Could not find audio device 'Speakers' (ID: {s})"},
      {"format neither I16 nor F32",
       [](PlaybackFixture& f) {
         // Re-adding under the Speakers id makes that device report an I32 format, which the
         // command refuses before building a stream.
         f.fake.audio_io.add_device(
             {kSpeakersId, "Speakers", audio_io::DeviceConfig{2, 48000, audio_io::SampleFormat::I32}});
       },
       "Unsupported audio format or sample rate: Unsupported sample format I32 for device Speakers"},
      {"build fails", [&](PlaybackFixture& f) { f.fake.audio_io.set_build_failure(kSpeakersId, build_error); },
       "Audio stream initialization failed: Failed to build stream for Speakers: " + build_error.text()},
      {"start fails", [&](PlaybackFixture& f) { f.fake.audio_io.set_play_failure(kSpeakersId, play_error); },
       "Audio stream initialization failed: Failed to start stream on Speakers: " + play_error.text()},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture so an injected fault cannot reach the next case. Playback is
    // started first so an engine stream and engine state exist to compare.
    PlaybackFixture f;
    ASSERT_TRUE(start_playback(f.state));
    c.script(f);
    // Snapshots are taken after the fault is injected, so only the command's own effects can show.
    const auto devices_before = *f.state.devices.lock();
    const auto streams_before = f.fake.audio_io.streams().size();
    const PlaybackState state_before = get_playback_state(f.state).value();

    auto result = test_output_device(f.state, kSpeakersId);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.expected) << c.name;
    EXPECT_EQ(f.fake.audio_io.streams().size(), streams_before) << c.name;
    EXPECT_EQ(*f.state.devices.lock(), devices_before) << c.name;
    EXPECT_EQ(get_playback_state(f.state).value(), state_before) << c.name;
    // A failure must end before the stopper is requested; no test stream exists for it to release.
    EXPECT_EQ(f.fake.threads.spawn_requests(), 0u) << c.name << ": no stopper started";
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
         e.set_master_mute(true);
         e.set_master_volume(0.2f);
         d.software_volume = 0.3f;
       },
       0.85f},
      {"set to 0.4", [](AudioManager& e, AudioDevice&) { e.set_device_volume(kSpeakersId, 0.4f); }, 0.4f},
      {"device muted",
       [](AudioManager& e, AudioDevice& d) {
         e.set_device_mute(kSpeakersId, true);
         d.software_mute = true;
         e.set_device_delay(kSpeakersId, 300);
       },
       0.85f},
  };
  for (const Case& c : cases) {
    PlaybackFixture f;
    {
      // Devices are locked before the engine, and both guards end with this block so neither is
      // held while the command runs. The script receives the engine and the record at index 1.
      auto devices = f.state.devices.lock();
      auto engine = f.state.audio_manager.lock();
      c.script(*engine, (*devices)[1]);
    }
    {
      auto engine = f.state.audio_manager.lock();
      // The same steady feed as feed_ring, written into this case's own fixture rather than the
      // test's.
      std::vector<float> frames(2 * 480, 0.5f);
      for (int block = 0; block < 10; ++block) engine->mix()->lock().write_frames(frames, 2);
    }
    ASSERT_TRUE(test_output_device(f.state, kSpeakersId)) << c.name;
    auto info = f.fake.audio_io.output_stream_on(kSpeakersId);
    ASSERT_TRUE(info && info->playing) << c.name;
    ASSERT_TRUE(f.fake.audio_io.pump(info->id, 480)) << c.name;
    const auto out = f.fake.audio_io.stream(info->id)->last_f32;
    ASSERT_EQ(out.size(), 960u) << c.name;
    // Each of the 960 samples (480 stereo frames) must equal the curve value for the case's gain.
    // Master settings, record volume and mute, engine mute and delay change no sample.
    for (float x : out) ASSERT_FLOAT_EQ(x, amplitude_at(c.gain)) << c.name << ": no delay, no mute";
  }
}

TEST_F(DeviceTestCommandTest, RepliesAtOnceAndTheStopperReleasesTheStream2500MsLater) {
  // The command returns after starting the stream and requesting exactly one spawn. The stopper
  // has not run, so no sleep is recorded yet.
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  EXPECT_EQ(fake.threads.spawn_requests(), 1u) << "one detached stopper";
  EXPECT_TRUE(fake.clock.sleeps().empty()) << "the reply does not wait for it";
  ASSERT_TRUE(fake.audio_io.output_stream_on(kSpeakersId));
  EXPECT_TRUE(fake.audio_io.output_stream_on(kSpeakersId)->playing);

  run_stopper(0);
  // Running the stopper records exactly one 2500 ms sleep, after which the device has no test
  // stream.
  EXPECT_EQ(fake.clock.sleeps(), std::vector<std::chrono::nanoseconds>{2500ms});
  EXPECT_FALSE(fake.audio_io.output_stream_on(kSpeakersId)) << "paused and released after the sleep";
}

TEST_F(DeviceTestCommandTest, AStopperThatCannotStartIsAFatalStop) {
  // Spawn requests from index 0 on fail, so the very first stopper cannot start. The command then
  // terminates the process with a message containing this text, which EXPECT_DEATH matches.
  fake.threads.fail_spawns_from(0);
  EXPECT_DEATH((void)test_output_device(state, kSpeakersId), "failed to spawn thread");
}

// While routing, the default endpoint is the virtual speaker that the engine captures: a
// test of a device that is gone must not fall back onto it and feed the capture its own
// output.
TEST_F(DeviceTestCommandTest, AGoneDeviceNeverFallsBackOntoTheCapturedSpeaker) {
  // With the virtual speaker as default, start_playback captures it through a loopback stream,
  // asserted next.
  fake.set_default_endpoint(kVirtualId);
  ASSERT_TRUE(start_playback(state));
  ASSERT_TRUE(fake.audio_io.loopback_stream_on(kVirtualId));
  fake.audio_io.remove_device(kHeadphonesId);
  const auto streams_before = fake.audio_io.streams().size();

  // The headphones record is still listed, but the library lacks the device. With the default
  // being the captured speaker, the command rejects and builds no stream.
  EXPECT_EQ(rejection(kHeadphonesId), "Audio device not found: Could not find audio device 'Headphones' (ID: {h})");
  EXPECT_EQ(fake.audio_io.streams().size(), streams_before);

  // Another default still takes the test, as before.
  fake.set_default_endpoint(kSpeakersId);
  // With Speakers as default, the same missing device is accepted onto it. Its stopper is then run
  // so the stream is released.
  EXPECT_EQ(rejection(kHeadphonesId), "(accepted)");
  run_stopper(0);
}

TEST_F(DeviceTestCommandTest, PlaybackCommandsNeitherSeeNorStopTheTest) {
  ASSERT_TRUE(start_playback(state));
  // The engine's stream and the test's stream are on the same device but have different ids, and
  // the playback state counts both.
  const auto engine_stream = fake.audio_io.output_stream_on(kSpeakersId)->id;
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  const auto test_stream = fake.audio_io.output_stream_on(kSpeakersId)->id;
  ASSERT_NE(test_stream, engine_stream);
  EXPECT_EQ(get_playback_state(state)->active_stream_count, 2u);

  // Master mute and a 0.1 master volume still leave the test stream at the 0.85 default gain.
  ASSERT_TRUE(set_master_mute(state, true));
  ASSERT_TRUE(set_master_volume(state, 0.1f));
  feed_ring();
  EXPECT_FLOAT_EQ(rendered_amplitude(kSpeakersId), amplitude_at(0.85f));

  // Stopping drops the engine's stream and the count falls to 0, yet the test stream keeps playing
  // until its own stopper releases it.
  ASSERT_TRUE(stop_playback(state));
  EXPECT_EQ(get_playback_state(state)->active_stream_count, 0u);
  ASSERT_TRUE(fake.audio_io.stream(test_stream));
  EXPECT_TRUE(fake.audio_io.stream(test_stream)->playing);
  EXPECT_FALSE(fake.audio_io.stream(engine_stream));

  run_stopper(0);
  EXPECT_FALSE(fake.audio_io.stream(test_stream));
}

TEST_F(DeviceTestCommandTest, TestsOverlapEachOnItsOwnStream) {
  // Two tests on one device and one on the virtual device each open their own stream. Stoppers 0
  // to 2 each release one, so the count returns to where it started. No device volume is stored in
  // the engine.
  const auto before = fake.audio_io.streams().size();
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  ASSERT_TRUE(test_output_device(state, kSpeakersId));
  ASSERT_TRUE(test_output_device(state, kVirtualId)) << "a virtual device is tested like any other";
  EXPECT_EQ(fake.audio_io.streams().size(), before + 3);
  for (std::size_t i = 0; i < 3; ++i) run_stopper(i);
  EXPECT_EQ(fake.audio_io.streams().size(), before);
  auto engine = state.audio_manager.lock();
  EXPECT_EQ(engine->device_volume(kSpeakersId), std::nullopt) << "nothing stored in the engine";
  EXPECT_EQ(engine->device_volume(kVirtualId), std::nullopt);
}

}  // namespace
}  // namespace sonaquill
