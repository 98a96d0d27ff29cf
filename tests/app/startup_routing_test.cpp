/*
 * Tests the start-up routing pass on a built application whose loop is not run. The pass lists
 * endpoints and stores the list, with the saved selection marked. It emits "device-state-changed"
 * with a null payload. If the virtual speaker is present, the pass makes it the default for all
 * three roles, writes its registry properties, and loopback-captures from it into the saved
 * devices that still exist. If the speaker is absent, the pass starts the installer script and
 * plays nothing. Failed enumeration ends the pass with no changes. The pass locks settings, engine
 * and device list separately and never waits for the list while holding another part.
 */
#include "app/startup_routing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_fixture.h"

namespace sonaquill {
namespace {

using test::kSpeakerGuid;
using test::kSpeakerId;
using test::kSpeakerName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The registry key the speaker's properties are written under, followed by the GUID part of its
// endpoint id and "\Properties".
constexpr const char* kRenderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

class StartupRouting : public ::testing::Test {
 protected:
  void saved_selection(std::vector<std::string> ids) {
    // Stands in for a saved settings file: the pass reads its selection from this record.
    built.state->settings.lock()->selected_device_ids = std::move(ids);
  }

  // A copy taken under the lock, so callers hold no lock afterwards.
  std::vector<AudioDevice> stored() { return *built.state->devices.lock(); }

  std::vector<std::string> playing_ids() {
    std::vector<std::string> ids;
    // The engine's stream map is keyed by device id.
    for (const auto& [id, stream] : built.state->audio_manager.lock()->streams()) ids.push_back(id);
    return ids;
  }

  test::BuiltApp built;
  fake::FakePlatform& fakes = built.fakes;
};

TEST_F(StartupRouting, WithoutSpeakerStartsInstallerStoresSelectionAndPlaysNothing) {
  fakes.add_endpoint("spk", "Speakers");
  fakes.add_endpoint("usb", "USB DAC");
  fakes.set_default_endpoint("spk");
  saved_selection({"usb"});

  run_startup_routing(built.handle());

  ASSERT_THAT(fakes.processes.started(), SizeIs(1));
  EXPECT_THAT(*fakes.processes.started()[0].command_line, HasSubstr("install_virtual_speaker.ps1"));
  auto list = stored();
  ASSERT_THAT(list, SizeIs(2));
  EXPECT_FALSE(list[0].is_selected);
  EXPECT_TRUE(list[1].is_selected);
  EXPECT_THAT(built.event_names(), ElementsAre("device-state-changed"));
  // The event says only that the list changed; its payload is null.
  EXPECT_EQ(built.window.events()[0].second, "null");
  EXPECT_THAT(playing_ids(), IsEmpty());
  EXPECT_THAT(fakes.policy_config.calls(), IsEmpty());
  EXPECT_THAT(fakes.registry.writes(), IsEmpty());
}

TEST_F(StartupRouting, SpeakerAloneIsRoutedButNothingPlays) {
  fakes.add_endpoint(kSpeakerId, kSpeakerName);

  run_startup_routing(built.handle());

  for (EndpointRole role : {EndpointRole::Console, EndpointRole::Multimedia, EndpointRole::Communications}) {
    EXPECT_EQ(fakes.policy_config.default_endpoint(role), kSpeakerId);
  }
  auto writes = fakes.registry.writes();
  // Three writes, the first to the speaker's own Properties key.
  ASSERT_THAT(writes, SizeIs(3));
  EXPECT_EQ(writes[0].key_path, std::string(kRenderKey) + kSpeakerGuid + "\\Properties");
  {
    auto manager = built.state->audio_manager.lock();
    // The speaker is set as the capture source, yet nothing is captured because no saved device is
    // there to play to.
    EXPECT_EQ(manager->capture_device_name(), kSpeakerName);
    EXPECT_EQ(manager->status(), PlaybackStatus::Stopped);
    EXPECT_FALSE(manager->has_capture());
  }
  EXPECT_THAT(stored(), SizeIs(1));
  EXPECT_THAT(built.event_names(), ElementsAre("device-state-changed"));
  EXPECT_THAT(fakes.processes.started(), IsEmpty());
}

TEST_F(StartupRouting, SavedSelectionPlaysAndTheListKeepsTheOldDefaultFlags) {
  fakes.add_endpoint("spk", "Speakers");
  fakes.add_endpoint(kSpeakerId, kSpeakerName);
  fakes.add_endpoint("usb", "USB DAC");
  fakes.set_default_endpoint("spk");
  saved_selection({"usb", "gone"});

  run_startup_routing(built.handle());

  // The saved "gone" matches no endpoint and is skipped. The settings below still keep it.
  EXPECT_THAT(playing_ids(), ElementsAre("usb"));
  EXPECT_EQ(built.state->audio_manager.lock()->status(), PlaybackStatus::Playing);
  EXPECT_TRUE(fakes.audio_io.loopback_stream_on(kSpeakerId));
  auto list = stored();
  ASSERT_THAT(list, SizeIs(3));
  // The defaults were switched to the speaker after the list was taken, so the stored flags still
  // show "spk" as default.
  EXPECT_TRUE(list[0].is_default);  // as enumerated, before the switch
  EXPECT_FALSE(list[1].is_default);
  EXPECT_TRUE(list[2].is_selected);
  EXPECT_FALSE(list[2].is_active_streaming);  // enumerated fields only, nothing merged in
  EXPECT_EQ(built.state->settings.lock()->selected_device_ids, (std::vector<std::string>{"usb", "gone"}));
}

TEST_F(StartupRouting, FailedEnumerationEndsSilently) {
  fakes.add_endpoint(kSpeakerId, kSpeakerName);
  fakes.core_audio.edit([](fake::FakeCoreAudioScript& s) { s.enum_endpoints_error = WindowsError{kEFail, "boom"}; });
  AudioDevice previous;
  previous.id = "kept";
  built.state->devices.lock()->push_back(previous);

  run_startup_routing(built.handle());

  // The previous list is left untouched, no event is sent, and the capture name keeps its initial
  // value.
  ASSERT_THAT(stored(), SizeIs(1));
  EXPECT_EQ(stored()[0].id, "kept");
  EXPECT_THAT(built.window.events(), IsEmpty());
  EXPECT_THAT(fakes.policy_config.calls(), IsEmpty());
  EXPECT_THAT(fakes.processes.started(), IsEmpty());
  EXPECT_EQ(built.state->audio_manager.lock()->capture_device_name(), "Auto (Virtual Speakers)");
}

TEST_F(StartupRouting, DroppedFailuresDoNotStopTheRest) {
  // A speaker id without a registry subkey, a refused default switch and a failing emit.
  fakes.add_endpoint("virtual-sink", "Virtual Cable");
  fakes.add_endpoint("usb", "USB DAC");
  fake::FakePolicyConfigScript refuse;
  refuse.set_default_results = {kEFail, kEFail, kEFail};
  fakes.policy_config.set_script(refuse);
  built.window.fail_emit("no page");
  saved_selection({"usb"});

  run_startup_routing(built.handle());

  // No registry key is opened for this speaker id. Switching the default is still tried for each
  // of the three roles, and playing goes on after all three are refused.
  EXPECT_THAT(fakes.registry.opened_keys(), IsEmpty());
  ASSERT_THAT(fakes.policy_config.calls(), SizeIs(3));
  EXPECT_EQ(fakes.policy_config.calls()[0].endpoint_id, "virtual-sink");
  EXPECT_THAT(playing_ids(), ElementsAre("usb"));
  // The emit fails, yet the list is stored anyway.
  EXPECT_THAT(stored(), SizeIs(2));
}

TEST_F(StartupRouting, NeverWaitsForTheDeviceListWhileHoldingAnotherPart) {
  fakes.add_endpoint(kSpeakerId, kSpeakerName);
  fakes.add_endpoint("usb", "USB DAC");
  saved_selection({"usb"});

  std::thread routing;
  {
    // With the list held elsewhere the thread still gets through settings and engine, and
    // then waits holding nothing: the engine stays free to lock here.
    auto held = built.state->devices.lock();
    // Started while this scope holds the device list. The routing thread must get through settings
    // and engine and then wait for the list without holding them, or the locks in this scope would
    // deadlock.
    routing = std::thread(run_startup_routing, built.handle());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to ten seconds until the usb stream opens.
    while (!fakes.audio_io.output_stream_on("usb") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(fakes.audio_io.output_stream_on("usb"));
    EXPECT_EQ(built.state->audio_manager.lock()->status(), PlaybackStatus::Playing);
    EXPECT_THAT(built.state->settings.lock()->selected_device_ids, SizeIs(1));
  }
  // The device list is released when the scope above ends, so the thread can finish storing it and
  // emitting.
  routing.join();
  EXPECT_THAT(stored(), SizeIs(2));
  EXPECT_THAT(built.event_names(), ElementsAre("device-state-changed"));
}

}  // namespace
}  // namespace sonaquill
