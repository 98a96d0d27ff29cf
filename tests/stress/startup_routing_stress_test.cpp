// The start-up routing thread against a burst of the page's first commands, on real-time
// streams: no deadlock, no data race (run under the tsan preset), every call answered, and
// the engine left playing what the selection asks for.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/startup_routing.h"
#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using nlohmann::json;

constexpr const char* kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";

TEST(StartupRoutingStress, RoutingThreadRacesThePagesFirstCommands) {
  for (int round = 0; round < 12; ++round) {
    AppSettings saved;
    saved.selected_device_ids = {"usb"};
    test::CommandFixture page(saved);
    page.fake.audio_io.set_drive(fake::StreamDrive::RealTime);
    page.add_endpoint("spk", "Speakers", /*is_default=*/true);
    page.add_endpoint(kSpeakerId, "Sonaquill Virtual Speaker");
    page.add_endpoint("usb", "USB DAC");
    page.add_endpoint("hdmi", "LG TV (HDMI)");

    std::thread routing(run_startup_routing, *page.app);

    // What a page does while it loads, with the user already clicking.
    const std::vector<std::pair<std::string, json>> burst = {
        {"get_audio_devices", json::object()},
        {"activate_sonaquill_routing", json::object()},
        {"get_playback_state", json::object()},
        {"select_output_device", {{"deviceId", "hdmi"}}},
        {"set_device_volume", {{"deviceId", "usb"}, {"volume", 0.4}}},
        {"set_master_volume", {{"volume", 0.8}}},
        {"refresh_audio_devices", json::object()},
        {"start_playback", json::object()},
        {"set_device_delay", {{"deviceId", "hdmi"}, {"delayMs", 120}}},
        {"deselect_output_device", {{"deviceId", "hdmi"}}},
        {"activate_sonaquill_routing", json::object()},
        {"get_playback_state", json::object()},
    };
    for (int repeat = 0; repeat < 3; ++repeat) {
      for (const auto& [name, args] : burst) {
        auto reply = page.call(name, args);
        ASSERT_TRUE(reply) << name;
      }
    }
    routing.join();

    // Both sides are done. The list stored last wins; a fresh listing carries the selection
    // the page left, and that is what plays.
    ASSERT_TRUE(page.call("refresh_audio_devices"));
    auto reply = page.call("activate_sonaquill_routing");
    ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error() : "");
    auto state = json::parse(**reply);
    EXPECT_EQ(state["status"], "playing");
    EXPECT_EQ(state["capture_device"], "Sonaquill Virtual Speaker");
    std::vector<std::string> streaming;
    for (const auto& [id, stream] : page.state->audio_manager.lock()->streams()) streaming.push_back(id);
    EXPECT_EQ(streaming, std::vector<std::string>{"usb"}) << "round " << round;
    EXPECT_EQ(page.fake.policy_config.default_endpoint(EndpointRole::Console), kSpeakerId);
    EXPECT_EQ(page.window.events().size(), 1u);
  }
}

}  // namespace
}  // namespace sonaquill
