#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/playback_state.h"
#include "commands/app_state.h"
#include "common/audio_error.h"
#include "endpoints/event_emitter.h"

namespace sonaquill {

// The first device, in list order, that is the virtual speaker: virtual by type or by name,
// and never a 16-channel endpoint. Any thread.
const AudioDevice* find_virtual_speaker(const std::vector<AudioDevice>& devices);

// The endpoint's key name under the MMDevices render key: the braced GUID at the end of the id.
std::optional<std::string> endpoint_registry_subkey(std::string_view endpoint_id);

// Which device list a routing pass works on, and so which selection plays and which locks it
// takes. Either way the pass takes the AppState parts one at a time and never holds two.
enum class RoutingList {
  // Enumerated by the pass with no lock held and given the saved selection, or the automatic
  // choice when none is saved (settings lock); stored in AppState at the end of the pass
  // (devices lock). Locks: settings, audio_manager (unless it plays nothing), devices.
  Fresh,
  // The stored list, whose selection (the page's, in memory) is kept and only topped up by the
  // automatic choice when nothing in it can play; edited in place. Locks: devices, devices,
  // audio_manager.
  Stored,
};

// What sets the two routing passes apart; each difference is explained where the routing
// makes it. The passes in use are startup_routing_rules() and kActivateRoutingRules.
struct RoutingRules {
  RoutingList list;
  // Also write the speaker's display names into the registry (needs administrator rights).
  bool rename_speaker;
  // The caller waits for the outcome: the streams start also without a speaker, and the pass
  // returns the engine's state or, with a speaker, the failure to start them.
  bool answers_caller;
  // Told "device-state-changed" at the end of a pass that succeeds; null: nobody. Not owned.
  EventEmitter* pages;
};

// The start-up routing thread's pass: its own fresh list, stored and announced to `pages`;
// nobody waits for it.
constexpr RoutingRules startup_routing_rules(EventEmitter& pages) {
  return {.list = RoutingList::Fresh, .rename_speaker = true, .answers_caller = false, .pages = &pages};
}

// activate_sonaquill_routing's pass: the page's list, and the page waits for the reply.
inline constexpr RoutingRules kActivateRoutingRules{
    .list = RoutingList::Stored, .rename_speaker = false, .answers_caller = true, .pages = nullptr};

// One routing pass: the virtual speaker becomes the default endpoint and the capture device,
// and the selection plays; without a speaker the driver installer starts instead. Never
// touches the settings. Any thread; the caller holds no AppState lock.
//
// The engine's state when `rules.answers_caller`, else none. Fails when a fresh enumeration
// fails (nothing has changed then and nobody is told) or, answering the caller with a speaker
// found, when the streams do not start (the new default endpoint and capture device stay).
std::expected<std::optional<PlaybackState>, AudioError> route_to_virtual_speaker(AppState& state,
                                                                                 const RoutingRules& rules);

// Body of activate_sonaquill_routing. Main thread; takes devices, devices, audio_manager one
// at a time.
std::expected<PlaybackState, AudioError> activate_sonaquill_routing(AppState& state);

}  // namespace sonaquill
