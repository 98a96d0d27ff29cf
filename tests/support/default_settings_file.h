#pragma once

#include <string_view>

namespace sonaquill::testing_support {

// settings.json as the default record is saved: 257 bytes, no final line feed.
inline constexpr std::string_view kDefaultSettingsFile =
    "{\n"
    "  \"selected_device_ids\": [],\n"
    "  \"device_volumes\": {},\n"
    "  \"device_mutes\": {},\n"
    "  \"device_delays\": {},\n"
    "  \"master_volume\": 1.0,\n"
    "  \"master_mute\": false,\n"
    "  \"tone_type\": \"system_loopback\",\n"
    "  \"buffer_size_frames\": null,\n"
    "  \"theme\": \"dark\",\n"
    "  \"auto_reconnect\": true\n"
    "}";

}  // namespace sonaquill::testing_support
