/*
 * Declares the command bodies that read, select and deselect entries in the shared device list,
 * each working through the AppState locks.
 */
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "common/audio_error.h"

namespace sonaquill {

// Returns an independent by-value copy of the list, which the caller can hold without keeping the
// devices lock.
std::vector<AudioDevice> clone_device_list(const std::vector<AudioDevice>& devices);

// Bodies of the device-list and selection commands. Main thread.
std::expected<std::vector<AudioDevice>, AudioError> list_audio_devices(AppState& state);
std::expected<void, AudioError> select_output_device(AppState& state, std::string_view device_id);
std::expected<void, AudioError> deselect_output_device(AppState& state, std::string_view device_id);
std::expected<void, AudioError> select_all_devices(AppState& state);
std::expected<void, AudioError> deselect_all_devices(AppState& state);

}  // namespace sonaquill
