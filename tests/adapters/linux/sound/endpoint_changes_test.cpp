/*
 * Checks how sink reports become endpoint notifications. endpoint_changes turns two snapshots,
 * each a sink list plus the default sink's name, into a list of changes, one per notification.
 * deliver_endpoint_changes then calls a notification client once for each change, in order.
 */
#include "adapters/linux/sound/endpoint_changes.h"

#include <gtest/gtest.h>

namespace sonaquill::pulse {
namespace {

// Builds a plugged-in sink described as "Sink" unless told otherwise; the cases vary only the
// index, name, description and unplugged flag.
Sink sink(std::uint32_t index, std::string name, std::string description = "Sink", bool unplugged = false) {
  Sink s;
  s.index = index;
  s.name = std::move(name);
  s.description = std::move(description);
  s.unplugged = unplugged;
  return s;
}

using Change = EndpointChange;

TEST(PulseEndpointChanges, OneNotificationPerChangeAsWindowsSendsThem) {
  struct Case {
    const char* label;
    Snapshot before;
    Snapshot after;
    std::vector<Change> changes;
  };
  // An empty default name means there is no default sink. The same name under a new index comes
  // out as a removal followed by an addition. A flipped unplugged flag gives one state change, and
  // a changed description gives one name change. Losing the default sink gives a removal, then a
  // default change to the empty id.
  const Case cases[] = {
      {"a report that changed nothing", {{sink(1, "a")}, "a"}, {{sink(1, "a")}, "a"}, {}},
      {"a sink loaded", {{sink(1, "a")}, "a"}, {{sink(1, "a"), sink(2, "b")}, "a"}, {{Change::Added, "b"}}},
      {"a sink unloaded", {{sink(1, "a"), sink(2, "b")}, "a"}, {{sink(1, "a")}, "a"}, {{Change::Removed, "b"}}},
      {"loaded again under its name between two reports",
       {{sink(1, "a")}, "a"},
       {{sink(7, "a")}, "a"},
       {{Change::Removed, "a"}, {Change::Added, "a"}}},
      {"headphones unplugged and plugged",
       {{sink(1, "a"), sink(2, "h")}, "a"},
       {{sink(1, "a"), sink(2, "h", "Sink", true)}, "a"},
       {{Change::StateChanged, "h", kDeviceStateUnplugged}}},
      {"plugged back",
       {{sink(2, "h", "Sink", true)}, ""},
       {{sink(2, "h")}, ""},
       {{Change::StateChanged, "h", kDeviceStateActive}}},
      {"renamed", {{sink(1, "a", "Old")}, "a"}, {{sink(1, "a", "New")}, "a"}, {{Change::NameChanged, "a"}}},
      {"a new default",
       {{sink(1, "a"), sink(2, "b")}, "a"},
       {{sink(1, "a"), sink(2, "b")}, "b"},
       {{Change::DefaultChanged, "b"}}},
      {"the default unloaded: no default is left",
       {{sink(1, "a")}, "a"},
       {{}, ""},
       {{Change::Removed, "a"}, {Change::DefaultChanged, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The list is compared whole, so the order of the changes is part of what is checked.
    EXPECT_EQ(endpoint_changes(c.before, c.after), c.changes);
  }
}

// Records the calls an IMMNotificationClient would get.
class RecordingClient final : public EndpointNotificationClient {
 public:
  void on_device_state_changed(std::string_view id, std::uint32_t state) noexcept override {
    calls.push_back("state " + std::string(id) + " " + std::to_string(state));
  }
  void on_device_added(std::string_view id) noexcept override { calls.push_back("added " + std::string(id)); }
  void on_device_removed(std::string_view id) noexcept override { calls.push_back("removed " + std::string(id)); }
  void on_default_device_changed(DataFlow flow, EndpointRole role, std::string_view id) noexcept override {
    calls.push_back("default " + std::to_string(static_cast<int>(flow)) + " " + std::to_string(static_cast<int>(role)) +
                    " " + std::string(id));
  }
  void on_property_value_changed(std::string_view id, PropertyKey key) noexcept override {
    calls.push_back("property " + std::string(id) + " " + std::string(key.format_id) + "," +
                    std::to_string(key.property_id));
  }
  std::vector<std::string> calls;
};

TEST(PulseEndpointChanges, DeliveredAsRenderConsoleNotifications) {
  RecordingClient client;
  deliver_endpoint_changes(client, {{Change::Removed, "a"},
                                    {Change::Added, "b"},
                                    {Change::StateChanged, "h", kDeviceStateUnplugged},
                                    {Change::NameChanged, "b"},
                                    {Change::DefaultChanged, "b"}});
  // Each change gives exactly one call, in the order given. The unplugged state arrives as 8, a
  // name change arrives as a property change under this key, and a default change arrives with
  // flow 0 and role 0.
  EXPECT_EQ(client.calls,
            (std::vector<std::string>{"removed a", "added b", "state h 8",
                                      "property b {a45c254e-df1c-4efd-8020-67d146a850e0},14", "default 0 0 b"}));
}

}  // namespace
}  // namespace sonaquill::pulse
