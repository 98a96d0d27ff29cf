/*
 * Starts the two background threads once the host's loop is ready: the endpoint watcher, which
 * sends device changes to the pages, and the routing thread.
 */
#include "app/setup_hook.h"

#include <memory>
#include <utility>

#include "app/app_event_emitter.h"
#include "app/startup_routing.h"
#include "common/fatal.h"
#include "endpoints/endpoint_watcher.h"

namespace sonaquill {
namespace {

void spawn_or_stop(Threads& threads, std::move_only_function<void()> body) {
  if (!threads.spawn_detached(std::move(body))) fatal_stop("failed to spawn thread");
}

}  // namespace

std::expected<void, std::string> setup_hook(const AppHandle& app, Platform& platform) {
  // Each lambda copies the handle, so every detached thread owns one after this call returns.
  spawn_or_stop(platform.threads, [app = AppHandle(app), &platform]() mutable {
    run_endpoint_watcher(platform.core_audio, platform.clock, std::make_shared<AppEventEmitter>(std::move(app)));
  });
  spawn_or_stop(platform.threads,
                [app = AppHandle(app), &platform]() mutable { run_routing_thread(std::move(app), platform.clock); });
  return {};
}

}  // namespace sonaquill
