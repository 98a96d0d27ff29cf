#pragma once

#include <chrono>
#include <optional>

#include "commands/app_state.h"
#include "endpoints/event_emitter.h"
#include "platform/clock.h"

namespace sonaquill {

// How often the routing thread checks; every recovery target is a few of these.
inline constexpr std::chrono::seconds kRoutingCheckPeriod{1};
// How long the virtual speaker may stay the default while playing with no output playing
// before a real device is made the default instead.
inline constexpr std::chrono::seconds kSilenceBeforeHandBack{5};

// Keeps the routing alive on the routing thread, one check at a time:
// - until a routing pass has succeeded, each check is the start-up routing pass (it fails,
//   changing nothing, while no sound server answers);
// - then, while playing, a check restarts a capture that failed (a server restart) and, when
//   the settings' auto_reconnect is on, rebuilds the outputs whose stream failed (or that never
//   got one) once their device is listed again, with the values they had;
// - when a new capture is there, or the default was handed away, and an output plays again, the
//   virtual speaker is made the default again;
// - when the speaker is the default but no output has played for kSilenceBeforeHandBack, a
//   real device is made the default (a selected one first), so that nothing is silenced while
//   the page shows "playing".
// Every change is announced to `pages` as "device-state-changed". Not thread-safe: one
// routing thread owns it. A check takes devices, settings and audio_manager in the lock order,
// then enumerates and sets the default with no lock held.
class RoutingSupervisor {
 public:
  // Both outlive the supervisor.
  RoutingSupervisor(AppState& state, EventEmitter& pages) : state_(state), pages_(pages) {}

  void check();
  // Whether a routing pass has succeeded.
  bool routed() const { return routed_; }

 private:
  AppState& state_;
  EventEmitter& pages_;
  bool routed_ = false;
  // The speaker should be the default again as soon as an output plays.
  bool speaker_wanted_ = false;
  std::optional<FileTime> silent_since_;  // first check that saw the speaker default and nothing playing
};

}  // namespace sonaquill
