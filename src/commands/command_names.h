#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace sonaquill {

// The names of the application's commands, as the page calls them. A call's name matches one
// only whole and byte for byte. Tables keyed by command (the dispatch table, its tests, the
// fuzz target) hold one row per name in this order; see names_each_command_in_order.
inline constexpr auto kCommandNames = std::to_array<std::string_view>({
    "get_audio_devices",
    "refresh_audio_devices",
    "select_output_device",
    "deselect_output_device",
    "select_all_devices",
    "deselect_all_devices",
    "set_device_volume",
    "set_device_mute",
    "set_device_delay",
    "set_device_audio_effect",
    "set_master_volume",
    "set_master_mute",
    "set_tone_type",
    "start_playback",
    "pause_playback",
    "resume_playback",
    "stop_playback",
    "get_playback_state",
    "set_capture_device",
    "test_output_device",
    "get_settings",
    "update_settings",
    "set_default_output_device",
    "activate_sonaquill_routing",
    "open_windows_sound_settings",
    "configure_virtual_speaker_name",
    "install_virtual_speaker_driver",
});

static_assert(
    [] {
      for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
        if (std::ranges::find(kCommandNames.begin() + i + 1, kCommandNames.end(), kCommandNames[i]) !=
            kCommandNames.end()) {
          return false;
        }
      }
      return true;
    }(),
    "a command name is listed twice");

// Whether `rows` holds exactly one row per command name, in the list's order: `name` projects
// a row to its name. Usable in a static_assert.
template <typename Rows, typename Name>
constexpr bool names_each_command_in_order(const Rows& rows, Name name) {
  return std::ranges::equal(rows, kCommandNames, {}, name);
}

}  // namespace sonaquill
