// AudioManager::recover: what a lost device or sound server took comes back, and only then.

#include <gtest/gtest.h>

#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/audio_manager.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using test::endpoint;
using test::key_of;
using test::record;

// The 0.5 given to the engine shows up in the first test's expected volume of 0.4 × 0.5 = 0.2 for
// a device volume of 0.4.
class StreamRecovery : public testing::Test {
 protected:
  StreamRecovery() {
    for (const char* name : {"Sonaquill Virtual Speaker", "Speakers", "Headphones"}) io.add_device(endpoint(name));
    // The capture is expected on the default output: capturing() reports the virtual speaker's key
    // after play and after a capture restart.
    io.set_default_output(key_of("Sonaquill Virtual Speaker"));
  }
  // Stopping here releases the fake streams before io goes away; the result is not needed.
  ~StreamRecovery() override { (void)engine.stop_all(); }

  // Two active streams means one for each selected device. The virtual speaker carries the
  // capture, not an output.
  void play() {
    ASSERT_TRUE(engine.start_streams(selection));
    ASSERT_TRUE(engine.has_capture());
    ASSERT_EQ(engine.playback_state().active_stream_count, 2u);
  }
  const StreamCells& cells(const std::string& id) const { return *engine.streams().at(id).cells; }
  // Gives the key of the first loopback stream that has not ended, which is where the capture is
  // running, or nullopt when there is none.
  std::optional<std::string> capturing() const {
    for (const auto& s : io.streams()) {
      if (s.loopback && !s.ended) return s.device_key;
    }
    return std::nullopt;
  }

  fake::FakeAudioIo io;
  fake::FakeClock clock;
  AudioManager engine{io, clock, 0.5f, false, ToneType::SystemLoopback};
  // The engine keys its streams by these record ids, "s" and "h", not by device key; cells("s")
  // depends on that.
  const AudioDevice speakers = record("s", "Speakers");
  const AudioDevice headphones = record("h", "Headphones");
  const std::vector<AudioDevice> selection{speakers, headphones};
};

TEST_F(StreamRecovery, AStreamKilledWithItsDeviceComesBackWithItsValuesOnceTheDeviceIsListed) {
  // Set before play so the stream starts with them; the rebuild further down must carry all four
  // over.
  engine.set_device_volume("s", 0.4f);
  engine.set_device_mute("s", true);
  engine.set_device_delay("s", 120);
  engine.set_device_effect("s", AudioEffect::BassBoost);
  play();
  const auto headphones_stream = io.output_stream_on(key_of("Headphones"))->id;
  io.unplug(key_of("Speakers"));
  ASSERT_TRUE(cells("s").error.get());
  EXPECT_EQ(engine.dead_stream_count(), 1u);

  // Gone: a real device is the default output, but the speakers' sound is never played on it.
  io.set_default_output(key_of("Headphones"));
  // Passing true allows outputs to be rebuilt. Speakers is not listed, so nothing is built, and
  // the new default output is not used in its place. The three streams are the capture,
  // headphones, and the dead speakers stream, which is still held.
  auto away = engine.recover(selection, true);
  EXPECT_EQ(away.rebuilt, 0u);
  EXPECT_EQ(away.still_dead, 1u);
  EXPECT_EQ(io.output_stream_on(key_of("Headphones"))->id, headphones_stream);
  EXPECT_EQ(io.streams().size(), 3u);
  EXPECT_EQ(engine.playback_state().active_stream_count, 1u);

  io.add_device(endpoint("Speakers"));
  // capture_restarted stays false because the capture never failed in this test.
  auto back = engine.recover(selection, true);
  EXPECT_EQ(back.rebuilt, 1u);
  EXPECT_EQ(back.still_dead, 0u);
  EXPECT_FALSE(back.capture_restarted);
  EXPECT_EQ(engine.dead_stream_count(), 0u);
  EXPECT_TRUE(cells("s").active.load());
  EXPECT_FLOAT_EQ(cells("s").volume.load(), 0.4f * 0.5f);
  EXPECT_TRUE(cells("s").muted.load());
  EXPECT_EQ(cells("s").delay_ms.load(), 120u);
  EXPECT_EQ(cells("s").effect.load(), audio_effect_code(AudioEffect::BassBoost));
  ASSERT_TRUE(io.output_stream_on(key_of("Speakers")));
  EXPECT_TRUE(io.output_stream_on(key_of("Speakers"))->playing);
  EXPECT_EQ(io.output_stream_on(key_of("Headphones"))->id, headphones_stream) << "a live stream is left alone";
  EXPECT_EQ(io.streams().size(), 3u) << "the dead stream is released";
}

TEST_F(StreamRecovery, WithoutRebuildingOutputsADeadStreamStaysAndTheCaptureStillComesBack) {
  play();
  // The server went away and came back: every stream and the capture died.
  for (const char* name : {"Speakers", "Headphones", "Sonaquill Virtual Speaker"}) io.fail_streams(key_of(name));
  EXPECT_TRUE(engine.capture_failed());

  // With false, only the capture is restarted, on the virtual speaker; both outputs stay dead and
  // none count as active.
  auto kept = engine.recover(selection, false);
  EXPECT_EQ(kept.rebuilt, 0u);
  EXPECT_EQ(kept.still_dead, 2u);
  EXPECT_TRUE(kept.capture_restarted);
  EXPECT_FALSE(engine.capture_failed());
  EXPECT_EQ(capturing(), key_of("Sonaquill Virtual Speaker"));
  EXPECT_EQ(engine.playback_state().active_stream_count, 0u);

  auto rebuilt = engine.recover(selection, true);
  EXPECT_EQ(rebuilt.rebuilt, 2u);
  EXPECT_FALSE(rebuilt.capture_restarted) << "the new capture is kept";
  EXPECT_EQ(engine.playback_state().active_stream_count, 2u);
}

TEST_F(StreamRecovery, ACaptureIsNeverRestartedOnTheDefaultOutputFallback) {
  play();
  // With the virtual speaker gone, the default output moves to Speakers. recover must not start
  // the capture there, so the capture stays failed until the virtual speaker is listed again.
  io.unplug(key_of("Sonaquill Virtual Speaker"));
  io.set_default_output(key_of("Speakers"));
  EXPECT_FALSE(engine.recover(selection, true).capture_restarted);
  EXPECT_EQ(capturing(), std::nullopt);
  EXPECT_TRUE(engine.capture_failed());

  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  EXPECT_TRUE(engine.recover(selection, true).capture_restarted);
  EXPECT_EQ(capturing(), key_of("Sonaquill Virtual Speaker"));
}

TEST_F(StreamRecovery, ASelectedDeviceThatWasAbsentAtTheStartGetsAStreamWhenItArrives) {
  // Headphones is absent, yet start_streams still succeeds and simply makes no "h" stream. The
  // delay set before that is applied once the stream is built later.
  io.remove_device(key_of("Headphones"));
  engine.set_device_delay("h", 40);
  ASSERT_TRUE(engine.start_streams(selection));
  ASSERT_FALSE(engine.streams().contains("h"));

  EXPECT_EQ(engine.recover(selection, true).rebuilt, 0u);
  io.add_device(endpoint("Headphones"));
  // A device that arrives is given a stream only on a recover that rebuilds outputs; false builds
  // nothing even though Headphones is now listed.
  EXPECT_EQ(engine.recover(selection, false).rebuilt, 0u) << "only when outputs are rebuilt";
  EXPECT_EQ(engine.recover(selection, true).rebuilt, 1u);
  EXPECT_TRUE(cells("h").active.load());
  EXPECT_EQ(cells("h").delay_ms.load(), 40u);
}

TEST_F(StreamRecovery, NothingIsBuiltUnlessPlaying) {
  play();
  io.fail_streams(key_of("Speakers"));
  io.fail_streams(key_of("Sonaquill Virtual Speaker"));
  // While paused, recover builds no stream and restarts no capture, and the dead record keeps its
  // error. After stop_all there is nothing left to recover.
  engine.pause();
  auto paused = engine.recover(selection, true);
  EXPECT_EQ(paused.rebuilt, 0u);
  EXPECT_FALSE(paused.capture_restarted);
  EXPECT_TRUE(cells("s").error.get());

  (void)engine.stop_all();
  EXPECT_EQ(engine.recover(selection, true).rebuilt, 0u);
  EXPECT_TRUE(io.streams().empty());
}

TEST_F(StreamRecovery, ARebuildThatFailsKeepsTheDeadRecordForTheNextTry) {
  play();
  io.fail_streams(key_of("Speakers"));
  // A build that fails keeps the dead record. A build that succeeds but cannot play releases the
  // new stream, so the count stays at three. Only a build that both succeeds and plays clears the
  // record.
  io.set_build_failure(key_of("Speakers"),
                       audio_io::BuildStreamError{audio_io::BuildStreamError::BackendSpecific, "busy"});
  EXPECT_EQ(engine.recover(selection, true).still_dead, 1u);
  EXPECT_TRUE(cells("s").error.get());

  io.set_build_failure(key_of("Speakers"), std::nullopt);
  io.set_play_failure(key_of("Speakers"), audio_io::StreamControlError{});
  EXPECT_EQ(engine.recover(selection, true).still_dead, 1u);
  EXPECT_EQ(io.streams().size(), 3u) << "the unplayed new stream is released";

  io.set_play_failure(key_of("Speakers"), std::nullopt);
  EXPECT_EQ(engine.recover(selection, true).rebuilt, 1u);
  EXPECT_TRUE(cells("s").active.load());
}

}  // namespace
}  // namespace sonaquill
