#include "app/startup_routing.h"

#include <utility>

#include "app/app_event_emitter.h"
#include "commands/app_state.h"
#include "commands/routing.h"

namespace sonaquill {

void run_startup_routing(AppHandle app) {
  AppState* state = app.state<AppState>();
  if (!state) return;  // start-up registers the state before the loop runs
  AppEventEmitter pages(std::move(app));
  // Dropped: a failed enumeration leaves no list and sends no event; the page's own listing
  // reports the trouble.
  (void)route_to_virtual_speaker(*state, startup_routing_rules(pages));
}

}  // namespace sonaquill
