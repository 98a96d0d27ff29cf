#include "app/startup_routing.h"

#include <utility>

#include "app/app_event_emitter.h"
#include "commands/app_state.h"
#include "commands/routing.h"
#include "commands/routing_supervisor.h"

namespace sonaquill {

void run_startup_routing(AppHandle app) {
  AppState* state = app.state<AppState>();
  if (!state) return;  // start-up registers the state before the loop runs
  AppEventEmitter pages(std::move(app));
  // Dropped: a failed enumeration leaves no list and sends no event; the page's own listing
  // reports the trouble.
  (void)route_to_virtual_speaker(*state, startup_routing_rules(pages));
}

void run_routing_thread(AppHandle app, Clock& clock, std::optional<std::size_t> checks) {
  AppState* state = app.state<AppState>();
  if (!state) return;  // start-up registers the state before the loop runs
  AppEventEmitter pages(std::move(app));
  RoutingSupervisor supervisor(*state, pages);
  for (std::size_t done = 0; !checks || done < *checks; ++done) {
    if (done > 0) clock.sleep_for(kRoutingCheckPeriod);
    supervisor.check();
  }
}

}  // namespace sonaquill
