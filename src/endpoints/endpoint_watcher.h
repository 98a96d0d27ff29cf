#pragma once

#include <chrono>
#include <memory>

#include "endpoints/event_emitter.h"
#include "platform/clock.h"
#include "platform/core_audio.h"

namespace sonaquill {

// Turns every endpoint notification into one page event with a null payload: state changes,
// arrivals and removals give "device-state-changed", a new default gives
// "default-device-changed", property changes give nothing. Arguments are never looked at, so
// capture endpoints count too and a change Windows reports per role gives one event per report.
// Called on Windows' notification thread; takes no lock of the program and never fails.
class EndpointNotifier final : public EndpointNotificationClient {
 public:
  explicit EndpointNotifier(std::shared_ptr<EventEmitter> emitter) : emitter_(std::move(emitter)) {}

  void on_device_state_changed(std::string_view endpoint_id, std::uint32_t new_state) noexcept override;
  void on_device_added(std::string_view endpoint_id) noexcept override;
  void on_device_removed(std::string_view endpoint_id) noexcept override;
  void on_default_device_changed(DataFlow flow, EndpointRole role,
                                 std::string_view default_endpoint_id) noexcept override;
  void on_property_value_changed(std::string_view endpoint_id, PropertyKey key) noexcept override;

 private:
  void emit(std::string_view event) noexcept;

  std::shared_ptr<EventEmitter> emitter_;
};

// How often a refused registration is tried again (no sound server yet, say).
inline constexpr std::chrono::seconds kRegistrationRetryPeriod{1};

// Body of the endpoint-watcher thread: registers an EndpointNotifier, trying again every
// kRegistrationRetryPeriod while the registration is refused, and keeps it (and the
// enumerator) alive by sleeping in 60 s steps until the process ends. Returns, giving up the
// emitter, only when the enumerator cannot be created.
void run_endpoint_watcher(CoreAudio& core_audio, Clock& clock, std::shared_ptr<EventEmitter> emitter);

}  // namespace sonaquill
