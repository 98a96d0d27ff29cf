#pragma once

#include <cstdint>
#include <string_view>

#include "endpoints/audio_device.h"

namespace sonaquill {

inline constexpr std::string_view kUnknownOutputDeviceName = "Unknown Output Device";
inline constexpr std::string_view kVirtualSpeakerName = "Sonaquill Virtual Speaker";

// The endpoint's class from its lower-cased name, id and enumerator name and its form factor;
// the first matching rule wins (virtual, Bluetooth, USB, HDMI/DisplayPort, headset, aux/line).
DeviceType classify_endpoint(std::string_view name, std::string_view id, std::string_view enumerator,
                             std::uint32_t form_factor);

// Whether the endpoint is one the system never offers (16-channel variants and one known
// unwanted endpoint); it is hidden in Windows and left out of the list. Takes the display name
// as it will be shown and the id, in any case.
bool should_hide_endpoint(std::string_view display_name, std::string_view id);

// True when the UTF-8 text is empty or made only of Unicode white space.
bool is_blank_text(std::string_view text);

}  // namespace sonaquill
