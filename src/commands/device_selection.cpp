/*
 * Sets in-memory selection flags on a device list, from saved ids or by automatic fallback, and
 * never writes settings.
 */
#include "commands/device_selection.h"

#include <algorithm>

#include "endpoints/endpoint_classification.h"

namespace sonaquill {

void select_fallback_device(std::vector<AudioDevice>& devices) {
  auto playable = [](const AudioDevice& d) { return !is_virtual_device(d); };
  // The default endpoint wins only if it is not virtual. For example, with a virtual default and
  // devices [virtual, speakers], the second search picks speakers.
  auto pick = std::ranges::find_if(devices, [&](const AudioDevice& d) { return d.is_default && playable(d); });
  if (pick == devices.end()) pick = std::ranges::find_if(devices, playable);
  if (pick != devices.end()) pick->is_selected = true;
}

void apply_saved_selection(std::vector<AudioDevice>& devices, const std::vector<std::string>& selected_device_ids) {
  // A non-empty saved list fully decides the flags: ids absent from the list select nothing, and
  // listed devices are selected even if virtual.
  if (!selected_device_ids.empty()) {
    for (AudioDevice& device : devices) {
      device.is_selected = std::ranges::find(selected_device_ids, device.id) != selected_device_ids.end();
    }
    return;
  }
  // Nothing saved: one automatic choice, never written back into the settings.
  for (AudioDevice& device : devices) device.is_selected = false;
  select_fallback_device(devices);
}

}  // namespace sonaquill
