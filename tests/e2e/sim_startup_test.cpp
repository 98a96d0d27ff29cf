// The whole native side through sonaquill-sim: start-up, routing, commands, events, exit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim_session.h"

namespace sonaquill {
namespace {

using test::json;
using test::SimSession;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using namespace std::chrono_literals;

// The braced part after the dot in kSpeakerId is the same as the last part of the registry path in
// kSpeakerKey; the registry writes checked below go to that path.
constexpr const char* kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";
constexpr const char* kSpeakerKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}"
    "\\Properties";

// Every endpoint here starts at half volume and unmuted.
json endpoint(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"volume", 0.5}, {"mute", false}};
}
json speaker() { return endpoint(kSpeakerId, "Sonaquill Virtual Speaker"); }
json speakers() { return endpoint("spk", "Speakers"); }
json usb() { return endpoint("usb", "USB DAC"); }

// default_id sets both the default and the communications default; passing nullptr starts the
// machine with neither.
json machine(json endpoints, json default_id = "spk") {
  return {{"endpoints", std::move(endpoints)}, {"default", default_id}, {"default_comm", default_id}};
}

// Both arguments are spliced in as raw JSON text: selected_json like R"(["usb"])", and
// master_volume as a number's text, so "1.5" stays 1.5.
// MasterVolumeAboveOneIsClampedInTheEngineOnly compares the file byte for byte with this string.
std::string settings_with(const std::string& selected_json, const std::string& master_volume = "1.0") {
  return R"({"selected_device_ids":)" + selected_json +
         R"(,"device_volumes":{},"device_mutes":{},"device_delays":{},"master_volume":)" + master_volume +
         R"(,"master_mute":false,"tone_type":"system_loopback","theme":"dark","auto_reconnect":true})";
}

// Ids in the order of state["streams"]; a stream whose "playing" is anything but true is skipped.
std::vector<std::string> playing_devices(const json& state) {
  std::vector<std::string> ids;
  for (const json& s : state["streams"]) {
    if (s["playing"] == true) ids.push_back(s["device_id"]);
  }
  return ids;
}

// Without the virtual speaker, start-up launches one elevated powershell running the installer
// script, opens no stream or capture, writes no registry value and leaves the default on spk.
TEST(SimStartup, WithoutVirtualSpeakerStartsTheInstallerAndPlaysNothing) {
  SimSession sim(machine({speakers(), usb()}), settings_with(R"(["usb"])"));
  ASSERT_TRUE(sim.wait_for_startup());

  json state = sim.state();
  ASSERT_THAT(state["processes"], SizeIs(1));
  const json& installer = state["processes"][0];
  EXPECT_EQ(installer["program"], "powershell");
  ASSERT_THAT(installer["args"], SizeIs(5));
  EXPECT_EQ(installer["args"][3], "-Command");
  EXPECT_THAT(installer["args"][4].get<std::string>(), HasSubstr("-Verb RunAs"));
  EXPECT_THAT(installer["args"][4].get<std::string>(), HasSubstr("install_virtual_speaker.ps1"));
  EXPECT_EQ(state["streams"], json::array());
  EXPECT_EQ(state["capture"], nullptr);
  EXPECT_EQ(state["default"]["console"], "spk");
  EXPECT_EQ(state["registry"], json::array());
  EXPECT_EQ(sim.event_count("default-device-changed"), 0u);

  // The stored list carries the saved selection: routing on request plays exactly it.
  json reply = sim.invoke("activate_sonaquill_routing");
  EXPECT_EQ(reply["reply"]["status"], "playing") << reply.dump();
  state = sim.state();
  EXPECT_EQ(playing_devices(state), std::vector<std::string>{"usb"});
  // One installer process from start-up and one more from this activation.
  EXPECT_THAT(state["processes"], SizeIs(2));  // each activation without a speaker asks again
}

// A machine with only the virtual speaker and no default: start-up makes it the default for all
// three roles and writes three registry values under kSpeakerKey.
TEST(SimStartup, WithVirtualSpeakerAloneRoutesButNothingPlays) {
  SimSession sim(machine({speaker()}, nullptr));
  ASSERT_TRUE(sim.wait_for_startup());

  json state = sim.state();
  EXPECT_EQ(state["default"],
            (json{{"console", kSpeakerId}, {"multimedia", kSpeakerId}, {"communications", kSpeakerId}}));
  ASSERT_THAT(state["registry"], SizeIs(3));
  for (const json& write : state["registry"]) EXPECT_EQ(write["path"], kSpeakerKey);
  // Only the first write's value name and the texts of the first and third writes are checked
  // exactly.
  EXPECT_EQ(state["registry"][0]["name"], "{a45c254e-df1c-4efd-8020-67d146a850e0},14");
  EXPECT_EQ(state["registry"][0]["text"], "Sonaquill Virtual Speaker");
  EXPECT_EQ(state["registry"][2]["text"], "Sonaquill Virtual Audio");
  EXPECT_EQ(state["streams"], json::array());
  EXPECT_EQ(state["capture"], nullptr);
  EXPECT_EQ(state["processes"], json::array());
  // Windows reports the new default once per role.
  EXPECT_EQ(sim.event_count("default-device-changed"), 3u);

  json playback = sim.invoke("get_playback_state")["reply"];
  EXPECT_EQ(playback["status"], "stopped");
  EXPECT_EQ(playback["capture_device"], "Sonaquill Virtual Speaker");

  // No saved selection and no real device to add, so activation is refused with a validation
  // message.
  json rejected = sim.invoke("activate_sonaquill_routing");
  EXPECT_EQ(rejected, (json{{"reject",
                             "Validation error: No output devices selected. Please select at least one "
                             "output device to play audio."}}));
}

// The saved selection "usb" plays at start-up, and the capture runs on the virtual speaker.
TEST(SimStartup, WithSavedSelectionTheCapturedSoundReachesThePlayingDevices) {
  SimSession sim(machine({speakers(), speaker(), usb()}), settings_with(R"(["usb"])"));
  ASSERT_TRUE(sim.wait_for_startup());

  json state = sim.state();
  EXPECT_EQ(playing_devices(state), std::vector<std::string>{"usb"});
  EXPECT_EQ(state["capture"], (json{{"endpoint", "Sonaquill Virtual Speaker"}, {"playing", true}}));

  // A 300 ms feed at level 0.25; the reported input level must come within 0.02 of it.
  ASSERT_EQ(sim.request({{"sim", "feed"}, {"level", 0.25}, {"ms", 300}}), (json{{"ok", true}}));
  json playback = sim.invoke("get_playback_state")["reply"];
  EXPECT_EQ(playback["status"], "playing");
  EXPECT_NEAR(playback["input_level"].get<double>(), 0.25, 0.02);

  // A second activation keeps the streams and replies playing.
  json again = sim.invoke("activate_sonaquill_routing")["reply"];
  EXPECT_EQ(again["status"], "playing");
  // The second activation leaves the stream list exactly as it was before.
  EXPECT_EQ(sim.state()["streams"], state["streams"]);
}

TEST(SimStartup, FedToneGoesIntoTheVirtualSpeakerWhateverTheDefault) {
  SimSession sim(machine({speakers(), speaker(), usb()}), settings_with(R"(["usb"])"));
  ASSERT_TRUE(sim.wait_for_startup());

  // The user gives the default back to the speakers; the capture stays on the virtual speaker.
  ASSERT_EQ(sim.request({{"sim", "set_default"}, {"id", "spk"}}), (json{{"ok", true}}));
  ASSERT_EQ(sim.request({{"sim", "feed"}, {"level", 0.25}, {"ms", 300}}), (json{{"ok", true}}));
  EXPECT_NEAR(sim.invoke("get_playback_state")["reply"]["input_level"].get<double>(), 0.25, 0.02);
}

TEST(SimStartup, ActivationWithSpeakerAddsTheDefaultRealDevice) {
  // The saved selection names only the speaker, which plays nothing.
  SimSession sim(machine({speakers(), speaker(), usb()}), settings_with(json::array({kSpeakerId}).dump()));
  ASSERT_TRUE(sim.wait_for_startup());
  EXPECT_EQ(sim.state()["streams"], json::array());

  json reply = sim.invoke("activate_sonaquill_routing");
  EXPECT_EQ(reply["reply"]["status"], "playing") << reply.dump();
  EXPECT_EQ(reply["reply"]["capture_device"], "Sonaquill Virtual Speaker");
  // The activation adds spk, the default real device, and it plays alone.
  EXPECT_EQ(playing_devices(sim.state()), std::vector<std::string>{"spk"});
}

TEST(SimStartup, MasterVolumeAboveOneIsClampedInTheEngineOnly) {
  std::string file = settings_with("[]", "1.5");
  SimSession sim(machine({speakers()}), file);
  ASSERT_TRUE(sim.wait_for_startup());

  // The engine reports 1.0 while get_settings keeps the stored 1.5.
  EXPECT_EQ(sim.invoke("get_playback_state")["reply"]["master_volume"], 1.0);
  EXPECT_EQ(sim.invoke("get_settings")["reply"]["master_volume"], 1.5);

  ASSERT_EQ(sim.request({{"sim", "quit"}}), (json{{"ok", true}}));
  ASSERT_TRUE(sim.wait_exit());
  std::stringstream text;
  text << std::ifstream(sim.settings_file()).rdbuf();
  // Since the file equals the string written before start, the clamped value was never saved back.
  EXPECT_EQ(text.str(), file);  // read at start-up, never written without a change
}

TEST(SimStartup, EndpointChangesBecomeEvents) {
  SimSession sim(machine({speakers(), usb()}));
  ASSERT_TRUE(sim.wait_for_startup());
  // Start-up events are dropped so that the counts below start from zero; wait_for_events counts
  // every matching event collected since then.
  sim.forget_events();

  EXPECT_EQ(sim.request({{"sim", "unplug"}, {"id", "usb"}}), (json{{"ok", true}}));
  EXPECT_TRUE(sim.wait_for_events("device-state-changed", 1));
  EXPECT_EQ(sim.request({{"sim", "plug"}, {"endpoint", endpoint("hdmi", "LG TV (HDMI)")}}), (json{{"ok", true}}));
  // The total reaches 3: the unplug's 1 plus 2 for the plug.
  EXPECT_TRUE(sim.wait_for_events("device-state-changed", 3));  // added, then its state
  EXPECT_EQ(sim.request({{"sim", "set_default"}, {"id", "hdmi"}}), (json{{"ok", true}}));
  EXPECT_TRUE(sim.wait_for_events("default-device-changed", 3));  // one per role
  // Every event collected here carries a null payload.
  for (const json& e : sim.events()) EXPECT_EQ(e["payload"], nullptr);

  json listed = sim.invoke("refresh_audio_devices")["reply"];
  // usb was unplugged, so spk and hdmi remain, with hdmi second and now the default.
  ASSERT_THAT(listed, SizeIs(2));
  EXPECT_EQ(listed[1]["id"], "hdmi");
  EXPECT_EQ(listed[1]["is_default"], true);
}

TEST(SimStartup, ChangesRightAtStartAreHeardToo) {
  // The lines arrive while the program is still starting its background threads.
  SimSession sim(machine({speakers(), speaker(), usb()}));
  // Sent without waiting for start-up, so the unplug can arrive while the background threads are
  // starting.
  EXPECT_EQ(sim.request({{"sim", "unplug"}, {"id", "usb"}}), (json{{"ok", true}}));
  EXPECT_TRUE(sim.wait_for_events("device-state-changed", 2));  // the unplug's and the routing's
  EXPECT_TRUE(sim.wait_for_events("default-device-changed", 3));
}

TEST(SimStartup, UnknownCommandIsRejectedByTheHost) {
  SimSession sim(machine({speakers()}));
  // Command names are matched exactly: a capital G is not found. A well-formed line for an unknown
  // command gets "reject", not "error".
  EXPECT_EQ(sim.invoke("Get_audio_devices"), (json{{"reject", "Command Get_audio_devices not found"}}));
}

// Lines the protocol cannot take are answered with an error, however they are built, and the
// host serves on.
TEST(SimProtocol, BadLinesGetAnErrorAnswer) {
  SimSession sim(machine({speakers()}));
  // 100000 nested arrays, far past the nesting limit, are still answered with the plain JSON
  // error.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string lines[] = {
      R"({"invoke":"get_settings","args":)" + deep + "}",
      R"({"sim":"state"})" + std::string(1, '\0') + "trailing",
      "not json",
  };
  for (const std::string& line : lines) {
    // Only the first 40 characters are printed, so a failure does not dump the 200000-byte line.
    EXPECT_EQ(sim.request_text(line), (json{{"error", "each line must be one JSON object"}})) << line.substr(0, 40);
  }
  EXPECT_TRUE(sim.state().is_object()) << "still serving";
}

// Quit while streams are playing still gives exit code 0, no further line on standard output and
// nothing on the error output.
TEST(SimLifetime, QuitEndsTheProcessWithCodeZeroAndNothingMore) {
  SimSession sim(machine({speakers(), speaker(), usb()}), settings_with(R"(["usb"])"));
  ASSERT_TRUE(sim.wait_for_startup());  // streams play while the window closes

  EXPECT_EQ(sim.request({{"sim", "quit"}}), (json{{"ok", true}}));
  auto status = sim.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->clean_exit(0)) << "signaled " << status->signaled << " value " << status->value;
  EXPECT_TRUE(sim.remaining_output().empty());
  EXPECT_EQ(sim.error_output(), "");
}

TEST(SimLifetime, StartUpFaultsStopTheProcessWithTheirText) {
  // Each "fail" setting makes start-up fail at one step; the process must exit with a non-zero
  // status, print exactly that text plus a newline on its error output, and print no line on
  // standard output.
  const std::pair<json, std::string> cases[] = {
      {{{"manage_twice", true}}, "state for type 'sonaquill::AppState' is already being managed"},
      {{{"configuration_thread", true}}, "unable to create thread with 8MiB stack"},
      {{{"plugin", true}}, "error while running Sonaquill application"},
      {{{"spawn_thread", "routing"}}, "failed to spawn thread"},
  };
  for (const auto& [fail, text] : cases) {
    json scenario = machine({speakers()});
    scenario["fail"] = fail;
    // A new session, and so a new process and folder, for each case.
    SimSession sim(scenario);
    auto status = sim.wait_exit();
    ASSERT_TRUE(status) << fail.dump();
    EXPECT_FALSE(status->clean_exit(0)) << fail.dump();
    EXPECT_EQ(sim.error_output(), text + "\n") << fail.dump();
    EXPECT_TRUE(sim.remaining_output().empty()) << fail.dump();
  }
}

}  // namespace
}  // namespace sonaquill
