#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "commands/device_test_command.h"
#include "commands/playback_commands.h"
#include "support/playback_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::PlaybackFixture;

// The main thread's commands race a start-up routing pass that takes the AppState locks one
// at a time, while every stream, the capture and the device tests' stoppers run on threads
// of their own. A deadlock hangs the test; a race is ThreadSanitizer's to find.
class PlaybackCommandsStress : public testing::Test, public PlaybackFixture {
 protected:
  PlaybackCommandsStress() {
    fake.audio_io.set_drive(fake::StreamDrive::RealTime);
    fake.audio_io.set_buffer_frames(48);  // 1 ms buffers
  }

  // As the start-up routing thread does it: read the stored selection, point the capture at
  // the virtual speaker, store a fresh device list, start the selected devices; never
  // holding two AppState locks at once.
  void routing_pass(std::mt19937& rng) {
    std::vector<std::string> selected_ids;
    {
      auto settings = state.settings.lock();
      selected_ids = settings->selected_device_ids;
    }
    {
      auto engine = state.audio_manager.lock();
      engine->set_capture_device("Sonaquill Virtual Speaker");
    }
    std::vector<AudioDevice> selected;
    {
      auto devices = state.devices.lock();
      for (auto& d : *devices) d.is_selected = rng() % 2 == 0;
      selected = selected_devices(*devices);
    }
    if (!selected.empty()) {
      auto engine = state.audio_manager.lock();
      (void)engine->start_streams(selected);
    }
  }

  void command(int which, std::mt19937& rng) {
    switch (which) {
      case 0: (void)start_playback(state); break;
      case 1: (void)pause_playback(state); break;
      case 2: (void)resume_playback(state); break;
      case 3: (void)stop_playback(state); break;
      case 4: (void)set_master_volume(state, static_cast<float>(rng() % 120) / 100.0f); break;
      case 5: (void)set_master_mute(state, rng() % 2 == 0); break;
      case 6: (void)set_tone_type(state, rng() % 2 ? ToneType::SystemLoopback : ToneType::Sine880); break;
      case 7: (void)test_output_device(state, rng() % 2 ? kSpeakersId : kHeadphonesId); break;
      case 8: (void)set_capture_device(state, std::nullopt); break;
      default: (void)get_playback_state(state); break;
    }
  }
};

TEST_F(PlaybackCommandsStress, CommandsRaceTheRoutingThreadAndTheAudioThreads) {
  std::jthread feeder([this](const std::stop_token& stop) {
    std::vector<float> packet(96, 0.3f);
    while (!stop.stop_requested()) {
      fake.audio_io.play_into(kVirtualId, packet);
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + 1200ms;
  std::atomic<std::uint64_t> routing_passes = 0;
  std::jthread routing([&] {
    std::mt19937 rng(7);
    while (std::chrono::steady_clock::now() < deadline) {
      routing_pass(rng);
      ++routing_passes;
      std::this_thread::sleep_for(1ms);
    }
  });

  std::mt19937 rng(11);
  std::uint64_t commands = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    command(static_cast<int>(rng() % 10), rng);
    ++commands;
  }
  routing.join();

  RecordProperty("commands", std::to_string(commands));
  RecordProperty("routing_passes", std::to_string(routing_passes.load()));
  EXPECT_GT(commands, 0u);
  EXPECT_GT(routing_passes.load(), 0u);
  // The engine is still whole: a final start and stop behave as on a fresh engine.
  state.devices.lock()->at(1).is_selected = true;
  auto started = start_playback(state);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, PlaybackStatus::Playing);
  auto stopped = stop_playback(state);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->active_stream_count, 0u);
}

}  // namespace
}  // namespace sonaquill
