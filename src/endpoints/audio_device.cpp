/*
 * Maps the device type and state enums to the lower-case words used for them, with one case for
 * each enumerator shown.
 */
#include "endpoints/audio_device.h"

namespace sonaquill {

std::string_view device_type_word(DeviceType type) {
  switch (type) {
    case DeviceType::Bluetooth: return "bluetooth";
    case DeviceType::Usb: return "usb";
    case DeviceType::AuxLine: return "auxline";
    case DeviceType::HdmiDisplayPort: return "hdmidisplayport";
    case DeviceType::Headset: return "headset";
    case DeviceType::Virtual: return "virtual";
    case DeviceType::Unknown: return "unknown";
  }
  // Reached only for a value outside the enumerators, such as one cast from an arbitrary byte.
  return "unknown";
}

std::string_view device_state_word(DeviceState state) {
  switch (state) {
    case DeviceState::Active: return "active";
    case DeviceState::Disabled: return "disabled";
    case DeviceState::Unplugged: return "unplugged";
    case DeviceState::NotPresent: return "notpresent";
  }
  // Such a state value falls back to the first enumerator's word.
  return "active";
}

}  // namespace sonaquill
