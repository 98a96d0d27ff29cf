#pragma once

#include <string>
#include <vector>

#include "adapters/fake/platform.h"
#include "commands/app_state.h"
#include "endpoints/audio_device.h"
#include "support/audio_fixture.h"

namespace sonaquill::test {

// An AppState on the fake platform with the virtual speaker and two real endpoints listed and
// selected. Endpoint ids double as the audio I/O keys. Detached bodies (device-test stoppers)
// are held by the fake threads until the test runs them; destruction runs the ones left and
// stops the engine, so no stream outlives the fake library.
struct PlaybackFixture {
  static constexpr const char* kVirtualId = "{v}";
  static constexpr const char* kSpeakersId = "{s}";
  static constexpr const char* kHeadphonesId = "{h}";

  explicit PlaybackFixture(const AppSettings& settings = {})
      : state(fake.platform, settings, settings.master_volume, settings.master_mute, settings.tone_type) {
    fake.add_endpoint(kVirtualId, "Sonaquill Virtual Speaker");
    fake.add_endpoint(kSpeakersId, "Speakers");
    fake.add_endpoint(kHeadphonesId, "Headphones");
    *state.devices.lock() = {record(kVirtualId, "Sonaquill Virtual Speaker", DeviceType::Virtual),
                             record(kSpeakersId, "Speakers"), record(kHeadphonesId, "Headphones")};
  }

  ~PlaybackFixture() {
    fake.clock.set_auto_advance(true);
    for (std::size_t i = 0; i < fake.threads.spawn_requests(); ++i) {
      if (auto stopper = fake.threads.take_spawned(i)) stopper();
    }
    (void)state.audio_manager.lock()->stop_all();
  }

  PlaybackFixture(const PlaybackFixture&) = delete;
  PlaybackFixture& operator=(const PlaybackFixture&) = delete;

  fake::FakePlatform fake;
  AppState state;
};

}  // namespace sonaquill::test
