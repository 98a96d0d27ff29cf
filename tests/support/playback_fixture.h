#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/device_commands.h"
#include "endpoints/audio_device.h"
#include "platform/fake/fake_platform.h"
#include "support/audio_fixture.h"

namespace sonaquill::test {

// Polls `done` until it holds or `timeout` passes; for effects of threads the test does not
// own (a device test's stopper).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An AppState on the fake platform with the virtual speaker and two real endpoints listed and
// selected. Endpoint ids double as the audio I/O keys. On destruction it wakes any blocked
// device-test stopper and waits until every stream is released, so no detached thread
// outlives the fakes.
struct PlaybackFixture {
  static constexpr const char* kVirtualId = "{v}";
  static constexpr const char* kSpeakersId = "{s}";
  static constexpr const char* kHeadphonesId = "{h}";

  explicit PlaybackFixture(AppSettings settings = {}) : state(fake.platform, settings, settings.master_volume,
                                                              settings.master_mute, settings.tone_type) {
    fake.add_endpoint(kVirtualId, "Sonaquill Virtual Speaker");
    fake.add_endpoint(kSpeakersId, "Speakers");
    fake.add_endpoint(kHeadphonesId, "Headphones");
    *state.devices.lock() = {record(kVirtualId, "Sonaquill Virtual Speaker", DeviceType::Virtual),
                             record(kSpeakersId, "Speakers"), record(kHeadphonesId, "Headphones")};
  }

  ~PlaybackFixture() {
    fake.clock.set_auto_advance(true);
    (void)state.audio_manager.lock()->stop_all();
    (void)eventually([&] { return fake.audio_io.streams().empty(); });
  }

  PlaybackFixture(const PlaybackFixture&) = delete;
  PlaybackFixture& operator=(const PlaybackFixture&) = delete;

  fake::FakePlatform fake;
  AppState state;
};

}  // namespace sonaquill::test
