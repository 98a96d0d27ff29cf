/*
 * Tests AudioManager against a fake audio layer and a fake clock. They check which selected
 * devices get output streams, when the loopback capture of the virtual speaker starts, and how
 * volume, mute, delay and effect values reach each stream's shared cells. Each test calls
 * start_streams and then inspects two things: the engine's stream map and the fake's list of open
 * streams. The last tests push sample packets into the fake virtual speaker and pump output
 * streams, which follows sound from the capture through the mix ring to each device's buffer.
 */
#include "audio/audio_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "adapters/fake/system/clock.h"
#include "audio/capture.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using audio_io::SampleFormat;
using test::endpoint;
using test::key_of;
using test::record;

class AudioManagerTest : public testing::Test {
 protected:
  // Registers endpoints whose names match the records below, so the fake can open streams on them.
  // Records whose names are not registered here, such as "Unplugged Headset" or "Nowhere", have no
  // endpoint and count as gone devices.
  AudioManagerTest() {
    for (const char* name : {"Sonaquill Virtual Speaker", "Speakers", "Headphones", "Monitor"}) {
      io.add_device(endpoint(name));
    }
  }

  // Uses at(), so a test that expects a stream throws instead of reading a missing entry.
  const DeviceStream& stream(const std::string& id) const { return engine.streams().at(id); }
  // Expected lists are sorted by id, even when devices were passed in another order. For example,
  // speakers then headphones give {"h", "s"}. The tests therefore rely on streams() iterating in
  // key order.
  std::vector<std::string> stream_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, s] : engine.streams()) ids.push_back(id);
    return ids;
  }
  // Dereferences without a check, so the named endpoint must have an output stream. Comparing ids
  // across two starts tells a kept stream from a rebuilt one.
  std::uint64_t fake_id(const std::string& name) const { return io.output_stream_on(key_of(name))->id; }

  fake::FakeAudioIo io;
  fake::FakeClock clock;
  // The arguments are master volume 1.0, master mute off and the SystemLoopback tone, so every
  // start_streams also starts the capture.
  AudioManager engine{io, clock, 1.0f, false, ToneType::SystemLoopback};
  // The one-letter ids are the keys for stream(id) and the device_* setters. The names match
  // endpoints registered in the constructor.
  const AudioDevice virtual_speaker = record("v", "Sonaquill Virtual Speaker", DeviceType::Virtual);
  const AudioDevice speakers = record("s", "Speakers");
  const AudioDevice headphones = record("h", "Headphones");
  const AudioDevice monitor = record("m", "Monitor", DeviceType::HdmiDisplayPort);
};

TEST(AudioManagerStart, StartUpValues) {
  fake::FakeAudioIo io;
  fake::FakeClock clock;
  // The 1.7 comes back as 1.0 from master_volume(), so the starting master volume is clamped. The
  // mute flag and the tone are kept as given.
  AudioManager engine{io, clock, 1.7f, true, ToneType::PinkNoise};
  EXPECT_FALSE(engine.has_capture());
  EXPECT_TRUE(engine.streams().empty());
  EXPECT_EQ(engine.capture_device_name(), "Auto (Virtual Speakers)");
  EXPECT_EQ(engine.captured_level(), 0.0f);
  EXPECT_EQ(engine.last_capture_ms(), 0u);
  EXPECT_EQ(engine.device_volume("s"), std::nullopt);
  EXPECT_EQ(engine.device_mute("s"), std::nullopt);
  EXPECT_EQ(engine.device_delay("s"), std::nullopt);
  EXPECT_EQ(engine.device_effect("s"), std::nullopt);
  EXPECT_EQ(engine.master_volume(), 1.0f);
  EXPECT_TRUE(engine.master_mute());
  EXPECT_EQ(engine.status(), PlaybackStatus::Stopped);
  EXPECT_EQ(engine.tone_type(), ToneType::PinkNoise);
  EXPECT_EQ(engine.mix()->lock().write_pos(), 0u);
}

TEST_F(AudioManagerTest, EmptyListIsRejectedAndChangesNothing) {
  // Pausing first makes the rejection visible: the status must stay Paused rather than fall back
  // to the default Stopped.
  engine.pause();
  auto started = engine.start_streams({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            (AudioError{AudioError::Validation,
                        "No output devices selected. Please select at least one output device to play audio."}));
  EXPECT_EQ(engine.status(), PlaybackStatus::Paused);
  EXPECT_TRUE(io.streams().empty());
}

TEST_F(AudioManagerTest, StreamsEveryRealDeviceAndCapturesTheVirtualSpeaker) {
  // The virtual speaker is only captured, never played into. The two real devices each get an
  // output stream that is active and playing.
  ASSERT_TRUE(engine.start_streams(std::vector{virtual_speaker, speakers, headphones}));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"h", "s"}));
  EXPECT_TRUE(stream("s").cells->active.load());
  EXPECT_TRUE(io.output_stream_on(key_of("Speakers"))->playing);
  EXPECT_TRUE(io.loopback_stream_on(key_of("Sonaquill Virtual Speaker"))->playing);
  EXPECT_FALSE(io.output_stream_on(key_of("Sonaquill Virtual Speaker")));
  EXPECT_EQ(engine.status(), PlaybackStatus::Playing);
}

TEST_F(AudioManagerTest, LoopbackSourcesAreNeverStreamed) {
  for (const char* name : {"BlackHole 2ch", "AudioRelay", "Soundflower (2ch)", "Sonaquill Line", "My Virtual Out"}) {
    io.add_device(endpoint(name));
  }
  // A record is dropped as a loopback source either by Virtual type or by name. The name match
  // ignores case, as "AUDIORELAY" and "SONAQUILL Line" show.
  const std::vector devices = {
      record("a", "Speakers", DeviceType::Virtual),   // virtual by type, whatever its name
      record("b", "BlackHole 2ch", DeviceType::Usb),  // by name, whatever its type
      record("c", "AUDIORELAY", DeviceType::Usb),     record("d", "Soundflower (2ch)", DeviceType::Usb),
      record("e", "SONAQUILL Line", DeviceType::Usb), record("f", "My Virtual Out", DeviceType::Usb),
  };
  ASSERT_TRUE(engine.start_streams(devices));
  // With every device filtered out the call still succeeds, the status is Playing and the capture
  // runs with no outputs.
  EXPECT_TRUE(engine.streams().empty());
  EXPECT_EQ(engine.status(), PlaybackStatus::Playing);
  EXPECT_TRUE(engine.has_capture());
}

// "cable" marks a capture source for the capture's own choice, but a cable endpoint the user
// selected is played like any other device.
TEST_F(AudioManagerTest, ACableDeviceIsStreamed) {
  io.add_device(endpoint("CABLE Input (VB-Audio Cable A)"));
  ASSERT_TRUE(engine.start_streams(std::vector{record("c", "CABLE Input (VB-Audio Cable A)")}));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(stream("c").cells->active.load());
}

TEST_F(AudioManagerTest, OtherTonesStartNoCapture) {
  // With any tone other than SystemLoopback, only the single output stream is opened.
  engine.set_tone_type(ToneType::Sine880);
  ASSERT_TRUE(engine.start_streams(std::vector{speakers}));
  EXPECT_FALSE(engine.has_capture());
  EXPECT_EQ(io.streams().size(), 1u);
}

TEST_F(AudioManagerTest, RestartKeepsListedStreamsAndReleasesStaleOnes) {
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, headphones, monitor}));
  const auto speakers_stream = fake_id("Speakers");
  const auto monitor_stream = fake_id("Monitor");
  // A weak_ptr that expires after the restart proves both the engine and the fake dropped every
  // owner of the headphones' cells.
  std::weak_ptr<StreamCells> headphones_cells = stream("h").cells;
  // Snapshot of endpoint enumerations. A second start that keeps both streams and the running
  // capture should not list endpoints again.
  const auto listings = io.listing_count();

  ASSERT_TRUE(engine.start_streams(std::vector{speakers, monitor}));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"m", "s"}));
  EXPECT_EQ(fake_id("Speakers"), speakers_stream);
  EXPECT_EQ(fake_id("Monitor"), monitor_stream);
  EXPECT_FALSE(io.output_stream_on(key_of("Headphones")));
  EXPECT_TRUE(headphones_cells.expired());
  EXPECT_EQ(io.listing_count(), listings) << "kept streams are not looked up again; the capture runs on";
}

// A device that is gone never plays into the endpoint the capture reads, though that is the
// default output while routing: the sound would go round and round.
TEST_F(AudioManagerTest, AGoneDeviceIsSkippedRatherThanPlayedIntoTheCapturedSpeaker) {
  // Makes the captured virtual speaker the default output, which is where a gone device would
  // otherwise fall back.
  io.set_default_output(key_of("Sonaquill Virtual Speaker"));
  const AudioDevice gone = record("g", "Unplugged Headset");
  ASSERT_TRUE(engine.start_streams(std::vector{virtual_speaker, speakers, gone}));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(io.loopback_stream_on(key_of("Sonaquill Virtual Speaker")));
  EXPECT_FALSE(io.output_stream_on(key_of("Sonaquill Virtual Speaker")));

  // Also before any capture runs: the one the engine would start is excluded.
  AudioManager idle{io, clock, 1.0f, false, ToneType::SystemLoopback};
  ASSERT_TRUE(idle.start_streams(std::vector{gone}));
  EXPECT_TRUE(idle.streams().empty());
  (void)idle.stop_all();

  // With a real device as the default, a gone device still falls back onto it.
  io.set_default_output(key_of("Monitor"));
  // With Monitor as the default, the unregistered "g" gets its own stream, opened on the Monitor
  // endpoint.
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, gone}));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"g", "s"}));
  EXPECT_TRUE(io.output_stream_on(key_of("Monitor")));
}

TEST_F(AudioManagerTest, ADeviceListedTwiceGetsOneStream) {
  // Duplicates collapse by id into one engine stream. The fake then holds that output plus the
  // capture.
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, speakers}));
  EXPECT_EQ(engine.streams().size(), 1u);
  EXPECT_EQ(io.streams().size(), 2u);  // one output, one capture
}

TEST_F(AudioManagerTest, BuildValuesComeFromMapsOrRecordsThenApplyVolumesRewritesGain) {
  // The record's software volume and mute are ignored: the stream plays at master 0.5 and unmuted.
  // The record's sync delay of 120 ms is kept.
  AudioDevice s = speakers;
  s.software_volume = 0.5f;
  s.software_mute = true;
  s.sync_delay_ms = 120;
  AudioDevice h = headphones;
  h.sync_delay_ms = 900;
  engine.set_master_volume(0.5f);
  // Map entries set before start win over the record. Volume becomes 0.8 × master 0.5 = 0.4, delay
  // 40 replaces the record's 900, and BassBoost gives effect code 2.
  engine.set_device_volume("h", 0.8f);
  engine.set_device_delay("h", 40);
  engine.set_device_effect("h", AudioEffect::BassBoost);

  ASSERT_TRUE(engine.start_streams(std::vector{s, h}));
  // Without map entries a device plays at the master gain, unmuted; its record's delay stays.
  EXPECT_EQ(stream("s").cells->volume.load(), 0.5f);
  EXPECT_FALSE(stream("s").cells->muted.load());
  EXPECT_EQ(stream("s").cells->delay_ms.load(), 120u);
  EXPECT_EQ(stream("s").cells->effect.load(), 0u);
  EXPECT_FLOAT_EQ(stream("h").cells->volume.load(), 0.4f);
  EXPECT_EQ(stream("h").cells->delay_ms.load(), 40u);
  EXPECT_EQ(stream("h").cells->effect.load(), 2u);
}

TEST_F(AudioManagerTest, MasterMuteSilencesEveryStreamUntilCleared) {
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, headphones}));
  engine.set_device_volume("s", 0.8f);
  // 3.0 is stored as 1.0. After unmuting, the headphones read 1.0 × 0.5 = 0.5 while their own mute
  // flag stays set.
  engine.set_device_volume("h", 3.0f);  // kept as 1.0
  engine.set_device_mute("h", true);
  engine.set_master_volume(0.5f);

  // Master mute forces every stream to volume 0 and muted, regardless of per-device values. The
  // unmute below restores them: speakers 0.8 × 0.5 = 0.4.
  engine.set_master_mute(true);
  for (const char* id : {"s", "h"}) {
    EXPECT_EQ(stream(id).cells->volume.load(), 0.0f) << id;
    EXPECT_TRUE(stream(id).cells->muted.load()) << id;
  }

  engine.set_master_mute(false);
  EXPECT_FLOAT_EQ(stream("s").cells->volume.load(), 0.4f);
  EXPECT_FALSE(stream("s").cells->muted.load());
  EXPECT_EQ(stream("h").cells->volume.load(), 0.5f) << "the device volume was clamped when stored";
  EXPECT_TRUE(stream("h").cells->muted.load());
}

TEST_F(AudioManagerTest, DeviceValuesRetuneOnlyThatDevicesStream) {
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, headphones}));
  engine.set_device_volume("s", 0.25f);
  engine.set_device_mute("s", true);
  // Setting an unknown id leaves every existing stream untouched.
  engine.set_device_volume("unknown", 0.5f);
  // 900 ms exceeds kMaxDelayMs, so it is clamped both in the stored map and in the stream's cell.
  engine.set_device_delay("s", 900);
  engine.set_device_effect("s", AudioEffect::ConcertHall);
  EXPECT_EQ(stream("s").cells->volume.load(), 0.25f);
  EXPECT_EQ(stream("s").cells->delay_ms.load(), kMaxDelayMs);
  EXPECT_EQ(engine.device_delay("s"), kMaxDelayMs);
  EXPECT_EQ(stream("s").cells->effect.load(), audio_effect_code(AudioEffect::ConcertHall));
  EXPECT_EQ(stream("h").cells->delay_ms.load(), 0u);
  EXPECT_EQ(stream("h").cells->effect.load(), 0u);
  EXPECT_TRUE(stream("s").cells->muted.load());
  EXPECT_EQ(stream("h").cells->volume.load(), 1.0f);
  EXPECT_FALSE(stream("h").cells->muted.load());
}

TEST_F(AudioManagerTest, FailingDevicesAreSkippedButAStreamThatCannotPlayIsKept) {
  // Build failure on headphones means no stream is kept. Play failure on monitor keeps the stream
  // but marks it inactive. "Nowhere" has no endpoint and, with no default output, is skipped.
  // start_streams still succeeds.
  io.set_build_failure(key_of("Headphones"), audio_io::BuildStreamError{});
  io.set_play_failure(key_of("Monitor"), audio_io::StreamControlError{});
  const std::vector devices = {speakers, headphones, monitor, record("x", "Nowhere")};  // no default device
  ASSERT_TRUE(engine.start_streams(devices));
  EXPECT_EQ(stream_ids(), (std::vector<std::string>{"m", "s"}));
  EXPECT_FALSE(stream("m").cells->active.load());
  EXPECT_TRUE(stream("s").cells->active.load());
}

TEST_F(AudioManagerTest, ADeadStreamIsBuiltAnewByTheNextStartAndALiveOneKept) {
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, headphones}));
  const auto dead = fake_id("Speakers");
  const auto live = fake_id("Headphones");
  // Kills the fake's stream on Speakers. The next start detects the dead stream, releases it and
  // builds a new one with a fresh id and no stored error, while Headphones keeps its id.
  io.fail_streams(key_of("Speakers"));
  ASSERT_TRUE(engine.start_streams(std::vector{speakers, headphones}));
  EXPECT_NE(fake_id("Speakers"), dead);
  EXPECT_EQ(fake_id("Headphones"), live);
  EXPECT_TRUE(stream("s").cells->active.load());
  EXPECT_FALSE(stream("s").cells->error.get().has_value());
  EXPECT_FALSE(io.stream(dead)) << "the dead stream is released";
}

TEST_F(AudioManagerTest, StopAllReleasesEverythingAndKeepsTheTuning) {
  ASSERT_TRUE(engine.start_streams(std::vector{virtual_speaker, speakers, headphones}));
  // A pause failure on one stream does not stop stop_all from releasing everything and reporting
  // success.
  io.set_pause_failure(key_of("Headphones"), audio_io::StreamControlError{});
  engine.set_device_volume("s", 0.3f);
  std::weak_ptr<StreamCells> cells = stream("s").cells;

  ASSERT_TRUE(engine.stop_all());
  EXPECT_EQ(engine.status(), PlaybackStatus::Stopped);
  EXPECT_FALSE(engine.has_capture());
  EXPECT_TRUE(engine.streams().empty());
  EXPECT_TRUE(io.streams().empty());
  EXPECT_TRUE(cells.expired());
  EXPECT_EQ(engine.device_volume("s"), 0.3f);
  // The stored capture name is now the endpoint that was captured, no longer the initial "Auto
  // (Virtual Speakers)" text.
  EXPECT_EQ(engine.capture_device_name(), "Sonaquill Virtual Speaker");
}

TEST_F(AudioManagerTest, StopAllOnAnIdleEngine) {
  // On an idle engine stop_all succeeds and still moves Paused to Stopped.
  engine.pause();
  EXPECT_TRUE(engine.stop_all());
  EXPECT_EQ(engine.status(), PlaybackStatus::Stopped);
}

TEST(SelectedDevices, CopiesTheSelectedRecordsInListOrder) {
  std::vector devices = {record("a", "A"), record("b", "B"), record("c", "C"), record("d", "D")};
  devices[1].is_selected = false;
  devices[3].is_selected = false;
  // The cursor skips unselected records, keeps list order, and keeps returning nullopt once the
  // list is exhausted.
  DeviceCursor cursor{devices};
  EXPECT_EQ(next_selected_device(cursor), devices[0]);
  EXPECT_EQ(next_selected_device(cursor), devices[2]);
  EXPECT_EQ(next_selected_device(cursor), std::nullopt);
  EXPECT_EQ(next_selected_device(cursor), std::nullopt);
  EXPECT_EQ(selected_devices(devices), (std::vector{devices[0], devices[2]}));
}

// Sound played to the virtual speaker reaches every output device through the capture,
// the ring and the render chain.
TEST_F(AudioManagerTest, SoundFlowsFromTheVirtualSpeakerToEveryOutput) {
  // The headset is a stereo 16-bit endpoint, so its rendered output shows up in last_i16 rather
  // than last_f32.
  io.add_device(endpoint("Headset", test::kStereoI16));
  // FileTime counts 100 ns ticks, so 20,000,000 ticks is 2 s. last_capture_ms below must therefore
  // read 2000.
  clock.set(kUnixEpochFileTime + 20'000'000);  // 2 s after the epoch
  ASSERT_TRUE(engine.start_streams(std::vector{virtual_speaker, speakers, record("hs", "Headset")}));

  // 2400 frames at 48 kHz is 50 ms, sent as ten packets of 240 frames.
  constexpr std::size_t kFrames = 2400;  // in ten 5 ms packets
  std::vector<float> played(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // A 440 Hz sine at amplitude 0.5, with the right channel the negation of the left.
    float x = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 48000.0f);
    played[2 * i] = x;
    played[2 * i + 1] = -x;
  }
  for (std::size_t at = 0; at < played.size(); at += 2 * 240) {
    io.play_into(key_of("Sonaquill Virtual Speaker"), std::span(played).subspan(at, 2 * 240));
  }
  EXPECT_EQ(engine.last_capture_ms(), 2000u);
  // The RMS of a sine with amplitude 0.5 is 0.5 / √2 ≈ 0.354.
  EXPECT_NEAR(engine.captured_level(), 0.5f / std::numbers::sqrt2_v<float>, 0.01f);

  // A new 10 ms reader starts 960 frames behind the writer (a packet, a buffer and the
  // margin); gain 1.0 and no effect leave samples within ±0.6 untouched.
  ASSERT_TRUE(io.pump(fake_id("Speakers"), 480));
  ASSERT_TRUE(io.pump(fake_id("Headset"), 480));
  // The writer is at frame 2400 and the reader starts 960 behind, at 1440. The first 480-frame
  // pump therefore returns frames 1440 to 1919.
  const std::vector<float> expected(played.begin() + (kFrames - 960) * 2, played.begin() + (kFrames - 480) * 2);
  EXPECT_EQ(io.output_stream_on(key_of("Speakers"))->last_f32, expected);
  std::vector<std::int16_t> expected_i16;
  // 16-bit output is the float sample × 32767, truncated toward zero by the cast.
  for (float x : expected) expected_i16.push_back(static_cast<std::int16_t>(x * 32767.0f));
  EXPECT_EQ(io.output_stream_on(key_of("Headset"))->last_i16, expected_i16);

  // Retuning takes effect at the next buffer.
  engine.set_device_mute("s", true);
  ASSERT_TRUE(io.pump(fake_id("Speakers"), 480));
  // 480 frames × 2 channels gives 960 zero samples.
  EXPECT_EQ(io.output_stream_on(key_of("Speakers"))->last_f32, std::vector<float>(960, 0.0f));
}

// The reply's underrun count: the times a device ran out of sound (as the library reports
// them) and the buffers that reached past the capture, over the streams the engine holds.
TEST_F(AudioManagerTest, UnderrunsCountDeviceUnderflowsAndLateCaptures) {
  ASSERT_TRUE(engine.start_streams(std::vector{virtual_speaker, speakers}));
  EXPECT_EQ(engine.playback_state().underrun_count, 0u);

  std::vector<float> packet(2 * 240, 0.25f);
  // Ten packets of 240 frames put the writer at frame 2400, so the reader starts at 1440. Two
  // 480-frame pumps end exactly at 2400, and the third reaches past the writer, which counts as
  // one underrun.
  for (int i = 0; i < 10; ++i) io.play_into(key_of("Sonaquill Virtual Speaker"), packet);
  ASSERT_TRUE(io.pump(fake_id("Speakers"), 480));
  ASSERT_TRUE(io.pump(fake_id("Speakers"), 480));
  EXPECT_EQ(engine.playback_state().underrun_count, 0u) << "everything read had been captured";
  ASSERT_TRUE(io.pump(fake_id("Speakers"), 480));  // the capture has not written these yet
  EXPECT_EQ(engine.playback_state().underrun_count, 1u);

  io.set_underrun_count(fake_id("Speakers"), 3);
  // The fake's own count of 3 for the stream adds to the one late read, giving 4.
  EXPECT_EQ(engine.playback_state().underrun_count, 4u);

  ASSERT_TRUE(engine.stop_all());
  EXPECT_EQ(engine.playback_state().underrun_count, 0u) << "counted over the streams held";
}

}  // namespace
}  // namespace sonaquill
