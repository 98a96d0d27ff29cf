#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/audio_error.h"
#include "commands/device_commands.h"

namespace sonaquill {

// Sets is_selected on a fresh list from the saved ids (or picks one default device when
// none are saved). Leaves the settings untouched. Any thread, no lock needed.
void apply_saved_selection(std::vector<AudioDevice>& devices, const std::vector<std::string>& selected_device_ids);

std::vector<AudioDevice> clone_device_list(const std::vector<AudioDevice>& devices);

// Bodies of the device-list and selection commands. Main thread.
std::expected<std::vector<AudioDevice>, AudioError> list_audio_devices(AppState& state);
std::expected<void, AudioError> select_output_device(AppState& state, std::string_view device_id);
std::expected<void, AudioError> deselect_output_device(AppState& state, std::string_view device_id);
std::expected<void, AudioError> select_all_devices(AppState& state);
std::expected<void, AudioError> deselect_all_devices(AppState& state);

}  // namespace sonaquill
