#pragma once

#include <string>
#include <vector>

#include "endpoints/audio_device.h"

namespace sonaquill {

// The automatic choice when the user has chosen nothing that can play: selects the default
// endpoint if it is not virtual, else the first device that is not virtual, else nothing.
// In memory only; the saved selection is not touched. Any thread, no lock needed.
void select_fallback_device(std::vector<AudioDevice>& devices);

// Sets is_selected on a fresh list from the saved ids, or, when none are saved, clears every
// flag and makes the automatic choice. Leaves the settings untouched. Any thread, no lock.
void apply_saved_selection(std::vector<AudioDevice>& devices, const std::vector<std::string>& selected_device_ids);

}  // namespace sonaquill
