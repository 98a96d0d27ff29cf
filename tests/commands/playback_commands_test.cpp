/*
 * Tests the playback commands (start, pause, resume, stop, master volume and mute, tone type,
 * capture device) and the JSON reply built from a PlaybackState. Each test runs one or more
 * commands on the fixture's shared state. It then checks the returned PlaybackState, the engine's
 * streams through state.audio_manager, the fake device streams, and the settings read back from
 * the fake file system. Most tests call start() first, because pause, resume, volume and tone
 * checks need open streams and a loopback capture to act on.
 */
#include "commands/playback_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "commands/command_replies.h"
#include "commands/settings_file.h"
#include "support/playback_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::PlaybackFixture;

// Mixes in PlaybackFixture, which supplies state, fake and the device ids such as kSpeakersId,
// kHeadphonesId and kVirtualId used below.
class PlaybackCommandsTest : public testing::Test, public PlaybackFixture {
 protected:
  // Records a test failure carrying the error's display text when the command failed, so a failing
  // test shows why.
  PlaybackState ok(std::expected<PlaybackState, AudioError> reply) {
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().display());
    // Returning a default state instead of calling value() lets the remaining EXPECTs run rather
    // than throwing on an error reply.
    return reply.value_or(PlaybackState{});
  }
  PlaybackState start() { return ok(start_playback(state)); }

  // Reads the settings back through the fake file system, so a check sees what was written to disk
  // and not just the in-memory copy.
  AppSettings saved() { return load_settings(fake.known_folders, fake.file_system); }
  // at() throws std::out_of_range when the engine holds no stream for the id, which ends the test
  // instead of reading a missing stream.
  const DeviceStream& stream(const std::string& id) { return state.audio_manager.lock()->streams().at(id); }
  bool capturing() { return state.audio_manager.lock()->has_capture(); }
  // Empty when no loopback stream is open on the virtual device, so tests can check both presence
  // and the stream's id and playing flag.
  std::optional<fake::FakeStreamInfo> loopback() { return fake.audio_io.loopback_stream_on(kVirtualId); }
};

// Both an empty device list and a list whose only device is unselected must give the same
// validation text, leave the engine stopped and open no fake stream.
TEST_F(PlaybackCommandsTest, StartWithoutASelectedDeviceIsRejectedAndChangesNothing) {
  const std::vector<std::vector<AudioDevice>> lists = {
      {},  // never read
      {test::record(kSpeakersId, "Speakers")},
  };
  // Copied by value so that clearing is_selected changes only this pass's list.
  for (auto devices : lists) {
    for (auto& d : devices) d.is_selected = false;
    *state.devices.lock() = devices;
    // reply_playback_state turns the AudioError into its display text, so the test compares the
    // message the user would see.
    auto reply = reply_playback_state(start_playback(state));
    EXPECT_EQ(reply, std::unexpected(std::string(
                         "Validation error: No output devices selected. Please check at least one device.")));
    EXPECT_EQ(state.audio_manager.lock()->status(), PlaybackStatus::Stopped);
    EXPECT_TRUE(fake.audio_io.streams().empty());
  }
}

TEST_F(PlaybackCommandsTest, StartPlaysTheSelectedRealDevicesAndCaptures) {
  // The monitor runs at 44100 Hz with 6 channels and I16 samples, unlike the other devices; the
  // reported rate is still 48000.
  fake.add_endpoint("{m}", "Monitor", {6, 44100, audio_io::SampleFormat::I16});
  state.devices.lock()->push_back(test::record("{m}", "Monitor"));
  (*state.devices.lock())[2].is_selected = false;  // headphones

  // Two streams: the selected real outputs left after unselecting index 2, which the test later
  // confirms has no output stream on the headphones. The virtual speaker is captured by loopback,
  // not played to.
  PlaybackState s = start();
  EXPECT_EQ(s.status, PlaybackStatus::Playing);
  EXPECT_EQ(s.active_stream_count, 2u);
  EXPECT_EQ(s.sample_rate, 48000u) << "whatever the devices' rates";
  EXPECT_EQ(s.underrun_count, 0u);
  EXPECT_EQ(s.capture_device, "Sonaquill Virtual Speaker");
  EXPECT_TRUE(loopback()->playing);
  EXPECT_FALSE(fake.audio_io.output_stream_on(kHeadphonesId));
}

// With no prior start there are no streams, so pause and resume only change the status, and resume
// does not build streams.
TEST_F(PlaybackCommandsTest, PauseAndResumeWithoutStreamsOnlyMoveTheStatus) {
  PlaybackState paused = ok(pause_playback(state));
  EXPECT_EQ(paused.status, PlaybackStatus::Paused);
  EXPECT_EQ(paused.active_stream_count, 0u);

  PlaybackState resumed = ok(resume_playback(state));
  EXPECT_EQ(resumed.status, PlaybackStatus::Playing);
  EXPECT_EQ(resumed.active_stream_count, 0u);
  EXPECT_TRUE(fake.audio_io.streams().empty()) << "resume builds nothing";
}

// Pause stops every fake stream but keeps the capture open; resume restarts them all, and the
// active count returns to 2.
TEST_F(PlaybackCommandsTest, PauseAndResumeTheCaptureAndEveryStream) {
  start();
  PlaybackState paused = ok(pause_playback(state));
  EXPECT_EQ(paused.status, PlaybackStatus::Paused);
  EXPECT_EQ(paused.active_stream_count, 0u);
  for (const auto& info : fake.audio_io.streams()) EXPECT_FALSE(info.playing) << info.device_key;
  EXPECT_TRUE(capturing()) << "the capture stays open while paused";

  PlaybackState resumed = ok(resume_playback(state));
  EXPECT_EQ(resumed.status, PlaybackStatus::Playing);
  EXPECT_EQ(resumed.active_stream_count, 2u);
  for (const auto& info : fake.audio_io.streams()) EXPECT_TRUE(info.playing) << info.device_key;
}

// A stream whose pause fails stays active and is still counted (1 of 2). On resume, Speakers fails
// to play and stays inactive, so only Headphones counts. The status moves and the command succeeds
// either way.
TEST_F(PlaybackCommandsTest, StreamsThatRefusePauseOrPlayAreLeftAsTheyAre) {
  start();
  fake.audio_io.set_pause_failure(kHeadphonesId, audio_io::StreamControlError{});
  PlaybackState paused = ok(pause_playback(state));
  EXPECT_EQ(paused.status, PlaybackStatus::Paused);
  EXPECT_EQ(paused.active_stream_count, 1u);
  EXPECT_TRUE(stream(kHeadphonesId).cells->active.load());

  fake.audio_io.set_play_failure(kSpeakersId, audio_io::StreamControlError{});
  PlaybackState resumed = ok(resume_playback(state));
  EXPECT_EQ(resumed.status, PlaybackStatus::Playing);
  EXPECT_EQ(resumed.active_stream_count, 1u);
  EXPECT_FALSE(stream(kSpeakersId).cells->active.load());
}

// Stop closes the capture and every fake stream; a later get_playback_state reports exactly what
// stop returned.
TEST_F(PlaybackCommandsTest, StopReleasesEverything) {
  start();
  PlaybackState s = ok(stop_playback(state));
  EXPECT_EQ(s.status, PlaybackStatus::Stopped);
  EXPECT_EQ(s.active_stream_count, 0u);
  EXPECT_FALSE(capturing());
  EXPECT_TRUE(fake.audio_io.streams().empty());
  EXPECT_EQ(ok(get_playback_state(state)), s);
}

TEST_F(PlaybackCommandsTest, MasterVolumeIsClampedAppliedAndStored) {
  start();
  state.audio_manager.lock()->set_device_volume(kSpeakersId, 0.5f);
  struct Case {
    float given;
    float kept;
  };
  for (Case c :
       {Case{1.7f, 1.0f}, Case{-0.5f, 0.0f}, Case{0.3f, 0.3f}, Case{std::numeric_limits<float>::infinity(), 1.0f}}) {
    PlaybackState s = ok(set_master_volume(state, c.given));
    EXPECT_EQ(s.master_volume, c.kept) << c.given;
    EXPECT_EQ(state.settings.lock()->master_volume, c.kept) << c.given;
    EXPECT_EQ(saved().master_volume, c.kept) << c.given;
    // Float comparison with tolerance for the product; the headphones' cell must equal the master
    // exactly.
    EXPECT_FLOAT_EQ(stream(kSpeakersId).cells->volume.load(), 0.5f * c.kept) << c.given;
    EXPECT_EQ(stream(kHeadphonesId).cells->volume.load(), c.kept) << c.given;
  }
}

// Mute sets the muted flag and zeroes the cell volume; unmute restores 1.0 with default device and
// master volume. Both states are saved.
TEST_F(PlaybackCommandsTest, MasterMuteIsAppliedAndStored) {
  start();
  PlaybackState muted = ok(set_master_mute(state, true));
  EXPECT_TRUE(muted.master_mute);
  EXPECT_TRUE(saved().master_mute);
  EXPECT_TRUE(stream(kSpeakersId).cells->muted.load());
  EXPECT_EQ(stream(kSpeakersId).cells->volume.load(), 0.0f);

  PlaybackState unmuted = ok(set_master_mute(state, false));
  EXPECT_FALSE(unmuted.master_mute);
  EXPECT_FALSE(saved().master_mute);
  EXPECT_FALSE(stream(kSpeakersId).cells->muted.load());
  EXPECT_EQ(stream(kSpeakersId).cells->volume.load(), 1.0f);
}

// Every file write fails with permission denied, yet all three setters succeed and keep the new
// values in memory: the save error is not returned.
TEST_F(PlaybackCommandsTest, AFailedSaveIsDroppedAndTheValueKept) {
  fake.file_system.fail(fake::FileOp::WriteFile, {}, fake::FakeFileSystem::permission_denied());
  EXPECT_EQ(ok(set_master_volume(state, 0.4f)).master_volume, 0.4f);
  EXPECT_TRUE(ok(set_master_mute(state, true)).master_mute);
  EXPECT_EQ(ok(set_tone_type(state, ToneType::WhiteNoise)).tone_type, ToneType::WhiteNoise);
  AppSettings settings = *state.settings.lock();
  EXPECT_EQ(settings.master_volume, 0.4f);
  EXPECT_TRUE(settings.master_mute);
  EXPECT_EQ(settings.tone_type, ToneType::WhiteNoise);
}

// The level of the sound captured last, while the capture's heartbeat is fresh.
TEST_F(PlaybackCommandsTest, InputLevelFollowsTheCapture) {
  // 10'000 FileTime ticks make one millisecond, so start_time lies 100 s after the Unix epoch.
  constexpr FileTime kMs = 10'000;
  const FileTime start_time = kUnixEpochFileTime + 100'000 * kMs;
  fake.clock.set(start_time);
  start();
  EXPECT_EQ(ok(get_playback_state(state)).input_level, 0.0f) << "nothing captured yet";

  const std::vector<float> half(960, 0.5f);
  fake.audio_io.play_into(kVirtualId, half);
  // The level follows the samples captured last, here 960 samples at 0.5.
  EXPECT_EQ(ok(get_playback_state(state)).input_level, 0.5f);
  // After 251 ms with no new capture, the heartbeat counts as stale and the level reads 0.
  fake.clock.set(start_time + 251 * kMs);
  EXPECT_EQ(ok(get_playback_state(state)).input_level, 0.0f) << "stale heartbeat";
}

// Switching to a generated tone while playing closes the capture but keeps both outputs. Switching
// back to SystemLoopback opens a new loopback stream, with a different id, and starts it. Each
// change is saved.
TEST_F(PlaybackCommandsTest, OtherTonesCloseTheCaptureWhilePlayingAndLoopbackRestartsIt) {
  start();
  const auto first_capture = loopback()->id;

  PlaybackState sine = ok(set_tone_type(state, ToneType::Sine440));
  EXPECT_EQ(sine.tone_type, ToneType::Sine440);
  EXPECT_EQ(sine.status, PlaybackStatus::Playing);
  EXPECT_EQ(sine.active_stream_count, 2u);
  EXPECT_FALSE(capturing());
  EXPECT_FALSE(loopback());
  EXPECT_EQ(saved().tone_type, ToneType::Sine440);

  PlaybackState back = ok(set_tone_type(state, ToneType::SystemLoopback));
  EXPECT_EQ(back.tone_type, ToneType::SystemLoopback);
  ASSERT_TRUE(loopback());
  EXPECT_NE(loopback()->id, first_capture);
  EXPECT_TRUE(loopback()->playing);
  EXPECT_EQ(saved().tone_type, ToneType::SystemLoopback);
}

// While paused, no capture is opened: not on PinkNoise, not on switching back to loopback, and not
// on resume.
TEST_F(PlaybackCommandsTest, WhilePausedLoopbackChangesTheToneOnlyAndResumeOpensNoCapture) {
  start();
  ok(pause_playback(state));
  ok(set_tone_type(state, ToneType::PinkNoise));
  EXPECT_FALSE(capturing());

  PlaybackState s = ok(set_tone_type(state, ToneType::SystemLoopback));
  EXPECT_EQ(s.tone_type, ToneType::SystemLoopback);
  EXPECT_EQ(s.status, PlaybackStatus::Paused);
  EXPECT_FALSE(capturing());

  PlaybackState resumed = ok(resume_playback(state));
  EXPECT_EQ(resumed.active_stream_count, 2u);
  EXPECT_FALSE(capturing());
}

// A null capture device keeps the virtual speaker's name, reopens the capture under a new id and
// keeps playing.
TEST_F(PlaybackCommandsTest, CaptureDeviceNoneKeepsTheNameAndRestartsTheCapture) {
  start();
  const auto first_capture = loopback()->id;
  PlaybackState s = ok(set_capture_device(state, std::nullopt));
  EXPECT_EQ(s.capture_device, "Sonaquill Virtual Speaker");
  ASSERT_TRUE(loopback());
  EXPECT_NE(loopback()->id, first_capture);
  EXPECT_TRUE(loopback()->playing);
  EXPECT_EQ(s.status, PlaybackStatus::Playing);
}

// While stopped, an empty name is only echoed back. No capture opens, and the settings stay at
// their defaults.
TEST_F(PlaybackCommandsTest, CaptureDeviceEmptyWhileStoppedStoresTheEmptyNameOnly) {
  PlaybackState s = ok(set_capture_device(state, std::string()));
  EXPECT_EQ(s.capture_device, "");
  EXPECT_EQ(s.status, PlaybackStatus::Stopped);
  EXPECT_FALSE(capturing());
  EXPECT_EQ(*state.settings.lock(), AppSettings{}) << "the capture device is not a setting";
}

// The keys come in a fixed order. sample_rate 48000 and underrun_count 0 are the PlaybackState
// defaults, quotes in the capture name are escaped, and whole floats keep a decimal point, as 0.0.
TEST(PlaybackStateReply, WritesTheNineMembersInOrder) {
  PlaybackState s;
  s.status = PlaybackStatus::Playing;
  s.active_stream_count = 3;
  s.master_volume = 0.85f;
  s.master_mute = true;
  s.tone_type = ToneType::PinkNoise;
  s.input_level = 0.0f;
  s.capture_device = "CABLE \"In\"";
  EXPECT_EQ(reply_playback_state(s).value(),
            R"({"status":"playing","active_stream_count":3,"master_volume":0.85,"master_mute":true,)"
            R"("tone_type":"pink_noise","sample_rate":48000,"underrun_count":0,"input_level":0.0,)"
            R"("capture_device":"CABLE \"In\""})");

  struct Case {
    PlaybackStatus status;
    const char* text;
  };
  for (Case c : {Case{PlaybackStatus::Stopped, "stopped"}, Case{PlaybackStatus::Paused, "paused"},
                 Case{static_cast<PlaybackStatus>(7), "paused"}}) {
    s.status = c.status;
    EXPECT_TRUE(reply_playback_state(s).value().starts_with(std::string(R"({"status":")") + c.text + "\",")) << c.text;
  }

  s.master_volume = 1.0f;
  // NaN has no JSON number form, so it is written as null; 1.0 is checked to keep its ".0".
  s.input_level = std::numeric_limits<float>::quiet_NaN();
  const std::string text = reply_playback_state(s).value();
  EXPECT_NE(text.find(R"("master_volume":1.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("input_level":null,)"), std::string::npos) << text;
}

// An error reply becomes the kind's label followed by the message.
TEST(PlaybackStateReply, AnErrorBecomesItsDisplayText) {
  EXPECT_EQ(reply_playback_state(std::unexpected(AudioError{AudioError::Validation, "x"})),
            std::unexpected(std::string("Validation error: x")));
}

}  // namespace
}  // namespace sonaquill
