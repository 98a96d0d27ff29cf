/*
 * Exercises the fake audio I/O in its real-time drive. An output stream calls back only on a
 * thread of its own, and only between play and release. A loopback stream hands back exactly the
 * samples played into its endpoint. Unplugging the device reports one error on the stream thread,
 * after which the stream's play and pause fail.
 */
#include "adapters/fake/sound/audio_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::endpoint;
using test::key_of;

// The real-time drive is what the stress tests lean on: callbacks on a thread of the
// stream's own, errors delivered there, and nothing after release.
class FakeRealTimeTest : public testing::Test {
 protected:
  FakeRealTimeTest() {
    // The drive is set before any stream is built, and every test starts with one output endpoint
    // named Speakers.
    io.set_drive(fake::StreamDrive::RealTime);
    io.add_device(endpoint("Speakers"));
  }
  fake::FakeAudioIo io;
};

TEST_F(FakeRealTimeTest, OutputRunsOnItsOwnThreadOnlyWhilePlayingAndNeverAfterRelease) {
  std::atomic<int> calls = 0;
  std::atomic<bool> on_caller_thread = false;
  const auto caller = std::this_thread::get_id();
  auto built =
      io.build_output_stream({key_of("Speakers")}, {2, 48000},
                             audio_io::OutputCallbackF32([&](std::span<float> buffer, audio_io::OutputRequest) {
                               if (std::this_thread::get_id() == caller) on_caller_thread = true;
                               // 48000 Hz for 0.01 s is 480 frames, and 2 channels make 960
                               // floats.
                               EXPECT_EQ(buffer.size(), 960u);  // 10 ms of stereo at 48000 Hz
                               std::ranges::fill(buffer, 0.25f);
                               ++calls;
                               return buffer.size();
                             }),
                             [](const audio_io::StreamError&) {});
  ASSERT_TRUE(built);
  std::this_thread::sleep_for(30ms);
  // A freshly built stream is paused, so the callback is not called until play().
  EXPECT_EQ(calls.load(), 0) << "built paused";

  ASSERT_TRUE((*built)->play());
  const auto id = io.output_stream_on(key_of("Speakers"))->id;
  ASSERT_TRUE(io.wait_for_buffers(id, 3, 2s));
  // The fake keeps the latest filled buffer, so this shows that the callback's samples reached the
  // stream.
  EXPECT_EQ(io.stream(id)->last_f32, std::vector<float>(960, 0.25f));
  EXPECT_FALSE(on_caller_thread.load());

  built->reset();
  // reset() releases the stream, and the count taken right after must not move over the next 30
  // ms.
  const int after_release = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after_release);
  EXPECT_TRUE(io.streams().empty());
}

TEST_F(FakeRealTimeTest, LoopbackDeliversWhatIsPlayedIntoTheEndpoint) {
  std::mutex mutex;
  std::vector<std::int16_t> captured;
  auto built = io.build_loopback_stream({key_of("Speakers")}, {1, 48000},
                                        audio_io::InputCallbackI16([&](std::span<const std::int16_t> packet) {
                                          std::scoped_lock guard(mutex);
                                          captured.insert(captured.end(), packet.begin(), packet.end());
                                        }),
                                        [](const audio_io::StreamError&) {});
  ASSERT_TRUE(built && (*built)->play());
  std::vector<std::int16_t> played(1000);
  // i * 37 - 16000 runs from -16000 to 20963, inside int16_t, and gives each sample its own value,
  // so both reordering and loss would show.
  for (std::size_t i = 0; i < played.size(); ++i) played[i] = static_cast<std::int16_t>(i * 37 - 16000);
  io.play_into(key_of("Speakers"), std::span<const std::int16_t>(played));
  const auto id = io.loopback_stream_on(key_of("Speakers"))->id;
  ASSERT_TRUE(io.wait_for_buffers(id, 3, 2s));  // 480 + 480 + 40 samples
  // The stream is released before the comparison, so no callback can still be appending to
  // captured.
  built->reset();
  EXPECT_EQ(captured, played);
}

TEST_F(FakeRealTimeTest, DeviceGoneCallsTheErrorCallbackOnceOnTheStreamThread) {
  std::atomic<int> errors = 0;
  std::thread::id error_thread;
  auto built = io.build_output_stream(
      {key_of("Speakers")}, {2, 48000},
      audio_io::OutputCallbackF32([](std::span<float> b, audio_io::OutputRequest) { return b.size(); }),
      [&](const audio_io::StreamError& e) {
        EXPECT_EQ(e.kind, audio_io::StreamError::DeviceNotAvailable);
        error_thread = std::this_thread::get_id();
        ++errors;
      });
  ASSERT_TRUE(built && (*built)->play());
  io.unplug(key_of("Speakers"));  // returns once the thread has ended
  io.unplug(key_of("Speakers"));
  EXPECT_EQ(errors.load(), 1);
  // The error came from the stream's thread, not from the thread that unplugged the device.
  EXPECT_NE(error_thread, std::this_thread::get_id());
  EXPECT_EQ((*built)->play().error().text(), "the device associated with the stream is no longer available");
  EXPECT_EQ((*built)->pause().error().text(), "the device associated with the stream is no longer available");
  // The unplugged endpoint is also gone from the device list.
  EXPECT_TRUE(io.output_devices()->empty());
}

}  // namespace
}  // namespace sonaquill
