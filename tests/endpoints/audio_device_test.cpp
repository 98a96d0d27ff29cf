/*
 * Checks the lower-case words device_type_word gives for each listed DeviceType and
 * device_state_word gives for three DeviceState values; each word is the enumerator name in lower
 * case, with no separators.
 */
#include "endpoints/audio_device.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

TEST(AudioDeviceWords, WordsOfTypesAndStates) {
  const std::pair<DeviceType, const char*> types[] = {
      {DeviceType::Bluetooth, "bluetooth"}, {DeviceType::Usb, "usb"},
      {DeviceType::AuxLine, "auxline"},     {DeviceType::HdmiDisplayPort, "hdmidisplayport"},
      {DeviceType::Headset, "headset"},     {DeviceType::Virtual, "virtual"},
      {DeviceType::Unknown, "unknown"}};
  for (auto [t, w] : types) EXPECT_EQ(device_type_word(t), w);
  EXPECT_EQ(device_state_word(DeviceState::NotPresent), "notpresent");
  EXPECT_EQ(device_state_word(DeviceState::Unplugged), "unplugged");
  EXPECT_EQ(device_state_word(DeviceState::Disabled), "disabled");
}

}  // namespace
}  // namespace sonaquill
