/*
 * Decides at start-up whether this process becomes the user's only copy. It loops over the gate:
 * it claims the place and listens, or else asks the holder to show its window, retrying until a
 * deadline.
 */
#include "app/single_instance.h"

#include <utility>

namespace sonaquill {

InstanceDecision settle_instance(InstanceGate& gate, Clock& clock, std::function<void()> on_show) {
  // The deadline is fixed before the first claim, so the whole wait, claims included, is bounded
  // by kHandOverPatience. With 3000 ms and a 100 ms pause, that is about 30 asks.
  const std::int64_t deadline = clock.steady_ns() + std::chrono::nanoseconds(kHandOverPatience).count();
  OsError last_refusal;
  for (;;) {
    auto claim = gate.claim();
    if (!claim) {
      return {std::nullopt,
              "Sonaquill cannot tell whether it is already running (" + claim.error().display() + "); starting anyway"};
    }
    if (*claim == InstanceGate::Claim::held) {
      auto listening = gate.listen(std::move(on_show));
      if (!listening) {
        return {std::nullopt, "Sonaquill cannot answer later starts (" + listening.error().display() + ")"};
      }
      return {};
    }
    auto asked = gate.ask_holder_to_show();
    if (asked) return {0, {}};
    last_refusal = asked.error();
    // The holder may be between taking the place and listening, or ending: either settles soon.
    if (clock.steady_ns() >= deadline) break;
    clock.sleep_for(kHandOverRetry);
  }
  return {1, "Sonaquill is already running but did not answer (" + last_refusal.display() + ")"};
}

}  // namespace sonaquill
