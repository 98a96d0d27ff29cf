/*
 * Stress-tests the audio manager by having command threads issue random engine calls, each under
 * one mutex. Meanwhile the fake audio I/O runs every stream and the capture on real-time threads,
 * and a feeder thread keeps playing a tone into the virtual speaker. The first test races two
 * seeded command threads for 1.5 s. It fails if a dropped stream's cells outlive the drop, or if
 * stop_all leaves fake streams open. The second test holds the mix ring lock so that callbacks
 * block, then checks that stop_all does not return until that lock is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "adapters/fake/sound/audio_io.h"
#include "adapters/fake/system/clock.h"
#include "audio/audio_manager.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using audio_io::SampleFormat;
using test::endpoint;
using test::key_of;
using test::record;

// Command threads drive the engine under one lock (the `audio_manager` lock) while the fake
// runs every stream and the capture on real threads of their own with 1 ms buffers.
class AudioEngineStress : public testing::Test {
 protected:
  AudioEngineStress() {
    io.set_drive(fake::StreamDrive::RealTime);
    io.set_buffer_frames(48);
    io.add_device(endpoint("Sonaquill Virtual Speaker"));
    io.add_device(endpoint("Speakers", {2, 48000, SampleFormat::F32}));
    io.add_device(endpoint("Headset", {2, 44100, SampleFormat::I16}));
    io.add_device(endpoint("Surround", {6, 48000, SampleFormat::F32}));
    io.add_device(endpoint("Mono", {1, 16000, SampleFormat::I16}));
    // The records carry short ids but the same names as the fake endpoints added above, and
    // record() marks each one selected.
    devices = {record("v", "Sonaquill Virtual Speaker", DeviceType::Virtual), record("s", "Speakers"),
               record("h", "Headset"), record("r", "Surround"), record("m", "Mono")};
  }

  // Plays a tone into the virtual speaker until told to stop, about one buffer per ms.
  std::jthread feeder() {
    return std::jthread([this](const std::stop_token& stop) {
      // The virtual speaker keeps the default stereo F32 config, so 96 samples are 48 frames, one
      // buffer's worth per packet.
      std::vector<float> packet(96, 0.3f);
      while (!stop.stop_requested()) {
        io.play_into(key_of("Sonaquill Virtual Speaker"), packet);
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  fake::FakeAudioIo io;
  fake::FakeClock clock;
  std::mutex engine_lock;  // the `audio_manager` lock
  AudioManager engine{io, clock, 0.8f, false, ToneType::SystemLoopback};
  std::vector<AudioDevice> devices;
};

TEST_F(AudioEngineStress, CommandsRaceTheAudioThreads) {
  auto feed = feeder();
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  // Either thread can set this flag, and once it is set both loops stop at their next check.
  std::atomic<bool> failed = false;

  auto commands = [&](unsigned seed) {
    std::mt19937 rng(seed);
    // Returns a value in [0, n) from the thread's own generator, so each seed replays the same
    // command sequence.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    while (std::chrono::steady_clock::now() < deadline && !failed) {
      // The lock is taken once per command, so the two threads interleave one whole engine call at
      // a time while the audio threads run unlocked.
      std::scoped_lock guard(engine_lock);
      switch (pick(10)) {
        case 0: {  // start with a random selection
          std::vector<AudioDevice> chosen;
          for (const auto& d : devices) {
            if (pick(2)) chosen.push_back(d);
          }
          // An empty draw starts nothing, and the start result is ignored because any selection is
          // acceptable here.
          if (!chosen.empty()) (void)engine.start_streams(chosen);
          break;
        }
        case 1:
          engine.set_master_volume(static_cast<float>(pick(100)) / 100.0f);
          engine.set_master_mute(pick(4) == 0);
          break;
        case 2:
          for (const auto& d : devices) {
            engine.set_device_delay(d.id, static_cast<std::uint32_t>(pick(600)));
            engine.set_device_effect(d.id, static_cast<AudioEffect>(pick(6)));
          }
          break;
        case 3: engine.pause(); break;
        case 4: engine.resume(); break;
        case 5: {  // deselect one device: the released stream's callbacks must be gone
          if (engine.streams().empty()) break;
          auto it = std::next(engine.streams().begin(), pick(static_cast<int>(engine.streams().size())));
          // The weak pointer observes whether anything still owns the stream's cells once
          // drop_stream returns. The id is copied because the iterator may not survive the drop.
          std::weak_ptr<StreamCells> cells = it->second.cells;
          const std::string id = it->first;
          (void)engine.drop_stream(id);
          if (!cells.expired()) failed = true;
          break;
        }
        case 6:
          (void)engine.stop_all();
          // After stop_all returns, the fake must hold no open stream at all.
          if (!io.streams().empty()) failed = true;
          break;
        case 7: engine.set_capture_device(pick(2) ? std::optional<std::string>("Sonaquill") : std::nullopt); break;
        case 8:  // what the playback state reads
          (void)engine.captured_level();
          (void)engine.last_capture_ms();
          (void)engine.capture_device_name();
          for (auto& [id, s] : engine.streams()) (void)s.cells->active.load(), (void)s.cells->error.get();
          break;
        case 9:  // a device goes away under its stream, then comes back
          // Fails one real device's streams with a device-invalidated error while they are
          // running.
          io.fail_streams(key_of(pick(2) ? "Speakers" : "Headset"),
                          AudioStreamError::backend_specific("AUDCLNT_E_DEVICE_INVALIDATED"));
          break;
      }
    }
  };

  std::jthread first(commands, 1u);
  std::jthread second(commands, 2u);
  first.join();
  second.join();
  EXPECT_FALSE(failed.load());

  std::scoped_lock guard(engine_lock);
  (void)engine.stop_all();
  EXPECT_TRUE(io.streams().empty());
}

TEST_F(AudioEngineStress, ReleaseWaitsForACallbackHoldingTheRingLock) {
  auto feed = feeder();
  {
    std::scoped_lock guard(engine_lock);
    ASSERT_TRUE(engine.start_streams(devices));
  }
  // The test waits until Speakers has delivered five buffers, so callbacks are known to be running
  // before the ring lock is taken.
  const auto speakers = io.output_stream_on(key_of("Speakers"))->id;
  ASSERT_TRUE(io.wait_for_buffers(speakers, 5, 2s));

  for (int round = 0; round < 20; ++round) {
    // The guard sits in an optional so it can be released partway through the round with reset().
    std::optional ring(engine.mix()->lock());  // every audio thread now blocks inside a callback
    std::this_thread::sleep_for(20ms);
    std::atomic<bool> released = false;
    std::jthread command([&] {
      std::scoped_lock guard(engine_lock);
      (void)engine.stop_all();
      released = true;
    });
    // If stop_all did not wait for the blocked callbacks, 5 ms would be enough for it to finish
    // and set the flag.
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(released.load()) << "release waits for the callback in flight";
    // Releasing the ring lets the blocked callbacks finish, which lets stop_all complete.
    ring.reset();
    command.join();
    EXPECT_TRUE(io.streams().empty());

    std::scoped_lock guard(engine_lock);
    // The restart happens under the lock, and the guard ends with the iteration, before the next
    // round locks the ring.
    ASSERT_TRUE(engine.start_streams(devices));
  }
  std::scoped_lock guard(engine_lock);
  (void)engine.stop_all();
}

}  // namespace
}  // namespace sonaquill
