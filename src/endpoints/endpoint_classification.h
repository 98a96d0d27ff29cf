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

// The name rules. Every subsystem that tells endpoints apart by name asks here. Each rule
// has its own word list: the lists differ on purpose, and each difference is explained where
// the rule is defined. Names are tested after lowercase_text; any thread.

// A 16-channel variant of a virtual driver: hidden from the list, never the virtual speaker,
// never an output found by name.
bool is_sixteen_channel_name(std::string_view lower_name);

// An endpoint that carries the sound to be captured: the virtual speaker, or another virtual
// driver's input. The loopback capture picks its source by this rule, and the routing its
// virtual speaker.
bool is_loopback_source_name(std::string_view lower_name);

// An endpoint the engine never streams to, because the capture may be reading it.
bool is_never_streamed_name(std::string_view lower_name);

// A request, by device name, for a virtual device: the output lookup then also takes any
// device of a virtual-cable name.
bool is_virtual_request_name(std::string_view lower_name);
bool is_virtual_cable_device_name(std::string_view lower_name);

// Record tests over the same rules (the record's name is lower-cased here).
bool is_virtual_device(const AudioDevice& device);   // classified virtual
bool is_never_streamed(const AudioDevice& device);   // virtual, or a never-streamed name
bool is_virtual_speaker(const AudioDevice& device);  // virtual or a loopback source, never 16-channel

}  // namespace sonaquill
