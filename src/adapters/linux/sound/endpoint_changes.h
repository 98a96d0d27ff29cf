#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/linux/sound/pulse_connection.h"
#include "platform/core_audio.h"

namespace sonaquill::pulse {

// One notification as Windows would deliver it to an IMMNotificationClient.
struct EndpointChange {
  enum Kind : std::uint8_t { Added, Removed, StateChanged, DefaultChanged, NameChanged };
  Kind kind;
  std::string endpoint_id;  // the sink's name; empty for a default change to no sink
  std::uint32_t state = 0;  // StateChanged only: the new DEVICE_STATE_*

  friend bool operator==(const EndpointChange&, const EndpointChange&) = default;
};

// What changed between two reports of the server: sinks gone, then sinks new (a sink loaded
// again under the same name counts as gone and new), state changes of the others, changed
// descriptions, then one change of the default sink (the one default stands for every role).
std::vector<EndpointChange> endpoint_changes(const Snapshot& before, const Snapshot& after);

// Calls the client once per change, on the caller's thread.
void deliver_endpoint_changes(EndpointNotificationClient& client, const std::vector<EndpointChange>& changes);

}  // namespace sonaquill::pulse
