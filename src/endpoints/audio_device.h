#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonaquill {

enum class DeviceType : std::uint8_t { Bluetooth, Usb, AuxLine, HdmiDisplayPort, Headset, Virtual, Unknown };
enum class DeviceState : std::uint8_t { Active, Disabled, Unplugged, NotPresent };

std::string_view device_type_word(DeviceType type);
std::string_view device_state_word(DeviceState state);

// One render endpoint as the page sees it. Made by the enumeration; copies are deep.
struct AudioDevice {
  std::string id;  // compared byte for byte, never lower-cased
  std::string name;
  DeviceType device_type = DeviceType::Unknown;
  bool is_default = false;
  bool is_default_comm = false;
  DeviceState state = DeviceState::Active;
  bool is_selected = false;
  float software_volume = 1.0f;
  bool software_mute = false;
  std::optional<float> system_volume;
  std::optional<bool> system_mute;
  std::optional<std::uint32_t> sample_rate = 48000;
  std::optional<std::uint16_t> channels = 2;
  std::uint32_t sync_delay_ms = 0;
  bool is_active_streaming = false;
  std::optional<std::string> error_message;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace sonaquill
