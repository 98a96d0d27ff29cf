/*
 * Turns two server snapshots into Windows-style endpoint notifications and delivers them. A sink
 * in both snapshots counts as the same endpoint only if its name and its server index both match.
 * The changes come out as removals, then additions, then state and name changes, then the default
 * change, and deliver_endpoint_changes calls one client method per change in that order.
 */
#include "adapters/linux/sound/endpoint_changes.h"

#include <algorithm>

namespace sonaquill::pulse {
namespace {

// Linear search that returns the first sink with that name, or null when none has it.
const Sink* find_by_name(const Snapshot& snapshot, const std::string& name) {
  auto it = std::ranges::find(snapshot.sinks, name, &Sink::name);
  return it == snapshot.sinks.end() ? nullptr : &*it;
}

// PKEY_Device_FriendlyName, as Windows passes it when an endpoint's name changes.
constexpr PropertyKey kFriendlyNameKey{"{a45c254e-df1c-4efd-8020-67d146a850e0}", 14};

}  // namespace

std::vector<EndpointChange> endpoint_changes(const Snapshot& before, const Snapshot& after) {
  std::vector<EndpointChange> changes;
  // Null on either side means "not the same". Comparing indices catches a reload: sink "a" with
  // index 3 before and index 7 after gives Removed "a" then Added "a", and no state or name change
  // for it.
  auto same_sink = [](const Sink* a, const Sink* b) { return a != nullptr && b != nullptr && a->index == b->index; };
  for (const Sink& old : before.sinks) {
    if (!same_sink(&old, find_by_name(after, old.name))) changes.push_back({EndpointChange::Removed, old.name});
  }
  for (const Sink& now : after.sinks) {
    if (!same_sink(find_by_name(before, now.name), &now)) changes.push_back({EndpointChange::Added, now.name});
  }
  // Only sinks present in both snapshots with the same index reach the state and description
  // comparisons.
  for (const Sink& now : after.sinks) {
    const Sink* old = find_by_name(before, now.name);
    if (!same_sink(old, &now)) continue;
    if (old->endpoint_state() != now.endpoint_state()) {
      changes.push_back({EndpointChange::StateChanged, now.name, now.endpoint_state()});
    }
    if (old->description != now.description) changes.push_back({EndpointChange::NameChanged, now.name});
  }
  // A single entry carries the new default's name, which is empty when the server has no default.
  if (before.default_sink != after.default_sink)
    changes.push_back({EndpointChange::DefaultChanged, after.default_sink});
  return changes;
}

void deliver_endpoint_changes(EndpointNotificationClient& client, const std::vector<EndpointChange>& changes) {
  for (const EndpointChange& change : changes) {
    switch (change.kind) {
      case EndpointChange::Added: client.on_device_added(change.endpoint_id); break;
      case EndpointChange::Removed: client.on_device_removed(change.endpoint_id); break;
      case EndpointChange::StateChanged: client.on_device_state_changed(change.endpoint_id, change.state); break;
      case EndpointChange::DefaultChanged:
        // Every default change is reported as Render/Console, since the one default sink stands
        // for all roles.
        client.on_default_device_changed(DataFlow::Render, EndpointRole::Console, change.endpoint_id);
        break;
      case EndpointChange::NameChanged: client.on_property_value_changed(change.endpoint_id, kFriendlyNameKey); break;
    }
  }
}

}  // namespace sonaquill::pulse
