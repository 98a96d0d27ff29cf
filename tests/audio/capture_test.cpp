/*
 * Tests the loopback capture. They check how AudioManager picks the endpoint to capture: first a
 * stored name, then keywords, then the default output. They also check what it keeps when listing,
 * configuring, building or playing fails, and when set_capture_device releases or restarts the
 * capture. CaptureTest finds the running capture as the loopback stream among the fake's streams.
 * The capture callbacks and reported_input_level are called directly, with a fake clock whose
 * FileTime counts 100 ns ticks.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "adapters/fake/system/clock.h"
#include "audio/audio_manager.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using audio_io::SampleFormat;
using test::endpoint;
using test::key_of;

class CaptureTest : public testing::Test {
 protected:
  // Returns the device key of the first loopback stream. The tests expect at most one to be open.
  std::optional<std::string> capturing() const {
    for (const auto& s : io.streams()) {
      if (s.loopback) return s.device_key;
    }
    return std::nullopt;
  }

  fake::FakeAudioIo io;
  fake::FakeClock clock;
  AudioManager engine{io, clock, 1.0f, false, ToneType::SystemLoopback};
};

struct ChoiceCase {
  const char* label;
  std::vector<std::string> names;  // listed in this order
  std::optional<std::string> default_name;
  // The name passed to set_capture_device before start_capture. Auto text or an empty string
  // selects by keyword.
  std::string asked;
  std::optional<std::string> captured;  // none: no capture
  std::string stored;                   // capture_device_name afterwards
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class CaptureChoice : public CaptureTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(CaptureChoice, ChoosesTheEndpointAndStoresItsName) {
  const ChoiceCase& c = GetParam();
  for (const auto& name : c.names) io.add_device(endpoint(name));
  if (c.default_name) io.set_default_output(key_of(*c.default_name));
  engine.set_capture_device(c.asked);  // stopped: only stores the name

  engine.start_capture();

  EXPECT_EQ(capturing(), c.captured ? std::optional(key_of(*c.captured)) : std::nullopt);
  EXPECT_EQ(engine.has_capture(), c.captured.has_value());
  EXPECT_EQ(engine.capture_device_name(), c.stored);
  if (c.captured) {
    EXPECT_TRUE(io.loopback_stream_on(key_of(*c.captured))->playing);
  }
}

// These cases trace the choice order. Auto takes the virtual speaker over the default. A stored
// name matches an endpoint whose name contains it ("CABLE" picks "CABLE Output", first in list
// order) or one it contains, and is stored unchanged. Lowercase "cable" misses that case-sensitive
// match, so keyword choice picks "CABLE Input" and its name is stored. "Monitor" matches nothing
// and no keyword applies, so the default wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureChoice,
    testing::Values(
        ChoiceCase{"AutoTakesTheVirtualSpeaker",
                   {"Speakers (USB Audio)", "Sonaquill Virtual Speaker"},
                   "Speakers (USB Audio)",
                   "Auto (Virtual Speakers)",
                   "Sonaquill Virtual Speaker",
                   "Sonaquill Virtual Speaker"},
        ChoiceCase{"EmptyNameIsAuto", {"Speakers", "BlackHole 2ch"}, {}, "", "BlackHole 2ch", "BlackHole 2ch"},
        ChoiceCase{"StoredNameMatchesCaseSensitivelyAndIsKept",
                   {"Speakers", "CABLE Output", "CABLE Input"},
                   {},
                   "CABLE",
                   "CABLE Output",
                   "CABLE"},
        ChoiceCase{"StoredNameMayContainTheDeviceName",
                   {"Speakers", "Headphones"},
                   {},
                   "Headphones (Realtek Audio)",
                   "Headphones",
                   "Headphones (Realtek Audio)"},
        ChoiceCase{
            "UnmatchedNameFallsBackToKeywords", {"Speakers", "CABLE Input"}, {}, "cable", "CABLE Input", "CABLE Input"},
        ChoiceCase{
            "ThenToTheDefaultDevice", {"Speakers", "Headphones"}, "Headphones", "Monitor", "Headphones", "Headphones"},
        ChoiceCase{"KeywordChoiceTakesSixteenChannelDevices",
                   {"Speakers", "Virtual Line 1 (16ch)"},
                   {},
                   "",
                   "Virtual Line 1 (16ch)",
                   "Virtual Line 1 (16ch)"},
        ChoiceCase{"NoEndpointNoCapture", {}, {}, "Auto (Virtual Speakers)", std::nullopt, "Auto (Virtual Speakers)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureTest, UnreadableNamesArePassedOverAndAnUnreadableDefaultKeepsTheText) {
  // The endpoint has no readable name, so "Monitor" cannot match it. It is still captured as the
  // default, and because its name is unreadable the stored text stays "Monitor".
  io.add_device({"k1", std::nullopt});
  io.set_default_output("k1");
  engine.set_capture_device("Monitor");
  engine.start_capture();
  EXPECT_EQ(capturing(), "k1");
  EXPECT_EQ(engine.capture_device_name(), "Monitor");
}

TEST_F(CaptureTest, FailedListingCountsAsEmpty) {
  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  io.add_device(endpoint("Speakers"));
  io.set_default_output(key_of("Speakers"));
  // A failed enumeration counts as no endpoints, so the virtual speaker is not found by name. The
  // default output is still reached, which shows the default lookup does not go through the
  // listing.
  io.set_listing_failure("no enumerator");
  engine.start_capture();
  EXPECT_EQ(capturing(), key_of("Speakers"));
}

TEST(CaptureFailures, LeaveNoCaptureButKeepTheStoredName) {
  const std::string kSpeaker = "Sonaquill Virtual Speaker";
  // The four injected failures are: no default config, an I32 sample format, a build failure and a
  // play failure. Each must leave no stream open. The endpoint's name is still stored because the
  // choice itself succeeded.
  const std::function<void(fake::FakeAudioIo&)> failures[] = {
      [&](auto& io) { io.add_device({key_of(kSpeaker), kSpeaker, std::unexpected(audio_io::DefaultConfigError{})}); },
      [&](auto& io) { io.add_device(endpoint(kSpeaker, {2, 48000, SampleFormat::I32})); },
      [&](auto& io) { io.set_build_failure(key_of(kSpeaker), audio_io::BuildStreamError{}); },
      [&](auto& io) { io.set_play_failure(key_of(kSpeaker), audio_io::StreamControlError{}); },
  };
  for (const auto& inject : failures) {
    fake::FakeAudioIo io;
    fake::FakeClock clock;
    AudioManager engine{io, clock, 1.0f, false, ToneType::SystemLoopback};
    io.add_device(endpoint(kSpeaker));
    inject(io);
    engine.start_capture();
    EXPECT_FALSE(engine.has_capture());
    EXPECT_TRUE(io.streams().empty()) << "nothing is left running";
    EXPECT_EQ(engine.capture_device_name(), kSpeaker);
  }
}

TEST_F(CaptureTest, StartWhileCapturingDoesNothing) {
  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  io.add_device(endpoint("Speakers"));
  engine.start_capture();
  const auto first = io.loopback_stream_on(key_of("Sonaquill Virtual Speaker"))->id;
  // A second start while a capture is running opens nothing new and keeps the same stream id.
  engine.start_capture();
  ASSERT_EQ(io.streams().size(), 1u);
  EXPECT_EQ(io.streams()[0].id, first);
}

TEST_F(CaptureTest, ADeadCaptureStaysRecordedUntilTheNextStartReplacesIt) {
  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  engine.start_capture();
  io.fail_streams(key_of("Sonaquill Virtual Speaker"));
  // After the stream dies, the capture is still recorded, but capture_failed reports it. The next
  // start releases it and opens a single live replacement.
  EXPECT_TRUE(engine.has_capture());
  EXPECT_TRUE(engine.capture_failed());
  engine.start_capture();
  ASSERT_EQ(io.streams().size(), 1u) << "the dead capture is released";
  EXPECT_FALSE(io.streams()[0].ended);
  EXPECT_TRUE(io.streams()[0].playing);
  EXPECT_FALSE(engine.capture_failed());
}

TEST_F(CaptureTest, SetCaptureDeviceReleasesAndRestartsOnlyWhilePlayingLoopback) {
  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  io.add_device(endpoint("Speakers"));
  engine.start_capture();

  // Stopped: only released.
  engine.set_capture_device(std::nullopt);
  EXPECT_FALSE(engine.has_capture());
  EXPECT_TRUE(io.streams().empty());
  EXPECT_EQ(engine.capture_device_name(), "Sonaquill Virtual Speaker");

  // Playing loopback: restarted with the name given.
  engine.resume();  // playing, with nothing to resume
  engine.set_capture_device("Speakers");
  EXPECT_EQ(capturing(), key_of("Speakers"));
  EXPECT_EQ(engine.capture_device_name(), "Speakers");

  // Playing another tone: released, not restarted.
  engine.set_tone_type(ToneType::Sine440);
  engine.set_capture_device(std::nullopt);
  EXPECT_EQ(capturing(), std::nullopt);

  // Paused: not restarted either.
  engine.pause();
  engine.set_tone_type(ToneType::SystemLoopback);
  engine.set_capture_device("Sonaquill Virtual Speaker");
  EXPECT_EQ(capturing(), std::nullopt);
  EXPECT_EQ(engine.capture_device_name(), "Sonaquill Virtual Speaker");
}

// The capture callbacks, driven directly.
class CaptureCallbackTest : public testing::Test {
 protected:
  // Copies the first frames × 2 samples, treating the ring as stereo to match the 2 channels in
  // the state. The lock is held only for the copy.
  std::vector<float> ring_frames(std::size_t frames) {
    auto ring = state.mix->lock();
    auto s = ring.samples();
    return {s.begin(), s.begin() + static_cast<std::ptrdiff_t>(frames * 2)};
  }

  fake::FakeClock clock;
  // The shared cells are the heartbeat in ms, the input level and the mix ring, which the tests
  // read back through the state's members.
  CaptureCallbackState state{std::make_shared<std::atomic<std::uint64_t>>(0),
                             std::make_shared<AtomicF32>(0.0f),
                             std::make_shared<MixBuffer>(),
                             2,
                             48000,
                             &clock,
                             {}};
};

TEST_F(CaptureCallbackTest, LevelIsGatedRms) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  // 0.001 is an RMS below the gate and becomes 0. ±0.5 gives RMS 0.5. 0.0013 is above the 0.0012
  // gate and is kept. An empty buffer stores 0.
  const Case cases[] = {
      {std::vector<float>(480, 0.001f), 0.0f},
      {{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f},
      {{0.0013f, 0.0013f}, 0.0013f},
      {{}, 0.0f},
  };
  for (const auto& c : cases) {
    // Seeding 9.0 proves every call writes the level, including the call with an empty buffer.
    state.input_level->store(9.0f);
    on_capture_f32(state, c.samples);
    EXPECT_FLOAT_EQ(state.input_level->load(), c.level);
  }
}

TEST_F(CaptureCallbackTest, FloatBufferGoesToTheRing) {
  // Five samples make two whole stereo frames. write_pos counts frames, so it ends at 2.
  const std::vector<float> buffer = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};  // the half frame is dropped
  on_capture_f32(state, buffer);
  EXPECT_EQ(ring_frames(2), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(state.mix->lock().write_pos(), 2u);
}

TEST_F(CaptureCallbackTest, SixteenBitSamplesScaleBy2ToTheMinus15) {
  const std::vector<std::int16_t> buffer = {-32768, 32767, 16384, 0};
  // Scaling is by 1/32768: -32768 gives exactly -1.0 and 16384 gives 0.5, while 32767 stays just
  // below 1.
  on_capture_i16(state, buffer);
  auto frames = ring_frames(2);
  EXPECT_EQ(frames[0], -1.0f);
  EXPECT_EQ(frames[1], 32767.0f / 32768.0f);  // 0.999969
  EXPECT_NEAR(frames[1], 0.999969f, 5e-7f);
  EXPECT_EQ(frames[2], 0.5f);
  EXPECT_EQ(frames[3], 0.0f);
  EXPECT_GT(state.input_level->load(), 0.0f);
}

TEST_F(CaptureCallbackTest, HeartbeatIsUnixMilliseconds) {
  // 15,000 ticks is 1.5 ms and truncates to 1. A time before the epoch gives 0. 1.7e16 ticks is
  // 1.7e12 ms, and the extra 9,999 ticks are under a millisecond and dropped.
  const std::pair<FileTime, std::uint64_t> cases[] = {
      {kUnixEpochFileTime + 15'000, 1},  // 1970-01-01 00:00:00.0015
      {kUnixEpochFileTime - 1, 0},       // before 1970
      {kUnixEpochFileTime + 17'000'000'000'000'000ULL + 9'999, 1'700'000'000'000},
  };
  const std::vector<float> f32 = {0.0f, 0.0f};
  const std::vector<std::int16_t> i16 = {0, 0};
  for (const auto& [time, ms] : cases) {
    clock.set(time);
    // The heartbeat is reseeded before each callback, so the check proves both the float and the
    // 16-bit paths write it.
    state.last_capture_ms->store(12345);
    on_capture_f32(state, f32);
    EXPECT_EQ(state.last_capture_ms->load(), ms);
    state.last_capture_ms->store(12345);
    on_capture_i16(state, i16);
    EXPECT_EQ(state.last_capture_ms->load(), ms);
  }
}

// The level reported is the cell's value gated at 0.0012, and 0 once the last captured
// buffer is 251 ms old or older.
TEST(ReportedInputLevel, IsGatedAndNeedsAFreshHeartbeat) {
  // 10,000,000 ticks of 100 ns make a second, and 10,000 make a millisecond.
  constexpr FileTime kOneSecond = 10'000'000;
  constexpr FileTime kMs = 10'000;
  struct Case {
    const char* name;
    float level;
    std::uint64_t last_capture_ms;
    FileTime now;
    float reported;
  };
  // A 100,000 ms heartbeat at a clock of 100 s has age 0. At 250 ms of age the level is kept, at
  // 251 it reads 0. An extra 9,999 ticks still floors to 250 ms. A heartbeat of 0 always reports
  // 0, and one ahead of the clock counts as fresh.
  const Case cases[] = {
      {"below the gate", 0.001f, 100'000, 100 * kOneSecond, 0.0f},
      {"at the gate", 0.0012f, 100'000, 100 * kOneSecond, 0.0012f},
      {"250 ms old", 0.5f, 100'000, 100 * kOneSecond + 250 * kMs, 0.5f},
      {"251 ms old", 0.5f, 100'000, 100 * kOneSecond + 251 * kMs, 0.0f},
      {"sub-millisecond rest ignored", 0.5f, 100'000, 100 * kOneSecond + 250 * kMs + 9'999, 0.5f},
      {"never captured", 0.5f, 0, 100 * kOneSecond, 0.0f},
      {"heartbeat ahead of the clock", 0.5f, 200'000, 100 * kOneSecond, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reported_input_level(c.level, c.last_capture_ms, kUnixEpochFileTime + c.now), c.reported) << c.name;
  }
  // Before the Unix epoch the clock cannot judge the heartbeat: only the gate applies.
  EXPECT_EQ(reported_input_level(0.5f, 0, kUnixEpochFileTime - 1), 0.5f);
}

}  // namespace
}  // namespace sonaquill
