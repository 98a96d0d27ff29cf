/*
 * Tests the device list JSON and its reply. Keys follow the AudioDevice field order, and a fresh
 * record shows its defaults. Unset or non-finite values become null, and strings are escaped. An
 * error reply carries the error category's text in front of the message.
 */
#include "commands/command_replies.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonaquill {
namespace {

TEST(AudioDeviceJson, EmptyListIsEmptyArray) { EXPECT_EQ(device_list_json({}), "[]"); }

TEST(AudioDeviceJson, FreshRecordHasEveryKeyInFieldOrder) {
  AudioDevice d;
  d.id = "{0.0.0.00000000}.{abc}";
  d.name = "Speakers";
  d.device_type = DeviceType::HdmiDisplayPort;
  d.is_default = true;
  d.system_volume = 0.5f;
  d.system_mute = false;
  // Fields left unset appear with their defaults: software volume 1.0, 48000 Hz, 2 channels, state
  // active, and a null error_message.
  EXPECT_EQ(device_list_json({d}),
            R"([{"id":"{0.0.0.00000000}.{abc}","name":"Speakers","device_type":"hdmidisplayport",)"
            R"("is_default":true,"is_default_comm":false,"state":"active","is_selected":false,)"
            R"("software_volume":1.0,"software_mute":false,"system_volume":0.5,"system_mute":false,)"
            R"("sample_rate":48000,"channels":2,"sync_delay_ms":0,"is_active_streaming":false,)"
            R"("error_message":null}])");
}

TEST(AudioDeviceJson, AbsentOrNonFiniteValuesAreNullAndNamesEscaped) {
  AudioDevice d;
  d.id = "x";
  d.name = "A \"quoted\" \\ name\n";
  // A NaN volume and an infinite volume both become null. system_mute, left unset here, is also
  // null.
  d.system_volume = std::nanf("");  // present but not a number
  d.software_volume = INFINITY;
  std::string json = device_list_json({d});
  EXPECT_NE(json.find(R"("name":"A \"quoted\" \\ name\n")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("software_volume":null)"), std::string::npos);
  EXPECT_NE(json.find(R"("system_volume":null,"system_mute":null)"), std::string::npos);
}

TEST(AudioDeviceJson, ReplyCarriesListOrErrorText) {
  EXPECT_EQ(reply_device_list(std::vector<AudioDevice>{}), CommandReply("[]"));
  auto rejected =
      reply_device_list(std::unexpected(AudioError{AudioError::CoreAudio, "Failed to create MMDeviceEnumerator: x"}));
  ASSERT_FALSE(rejected);
  // The CoreAudio category puts its own text in front of the message.
  EXPECT_EQ(rejected.error(), "Windows Core Audio initialization error: Failed to create MMDeviceEnumerator: x");
}

}  // namespace
}  // namespace sonaquill
