#include "endpoints/endpoint_watcher.h"

#include <chrono>

namespace sonaquill {

void EndpointNotifier::emit(std::string_view event) noexcept {
  // A failed emit is dropped: the page just misses one hint to refresh. Nothing may escape
  // onto Windows' notification thread.
  try {
    (void)emitter_->emit(event, "null");
  } catch (...) {
  }
}

void EndpointNotifier::on_device_state_changed(std::string_view, std::uint32_t) noexcept {
  emit(kDeviceStateChangedEvent);
}

void EndpointNotifier::on_device_added(std::string_view) noexcept { emit(kDeviceStateChangedEvent); }

void EndpointNotifier::on_device_removed(std::string_view) noexcept { emit(kDeviceStateChangedEvent); }

void EndpointNotifier::on_default_device_changed(DataFlow, EndpointRole, std::string_view) noexcept {
  emit(kDefaultDeviceChangedEvent);
}

void EndpointNotifier::on_property_value_changed(std::string_view, PropertyKey) noexcept {}

void run_endpoint_watcher(CoreAudio& core_audio, Clock& clock, std::shared_ptr<EventEmitter> emitter) {
  auto enumerator = core_audio.create_enumerator();
  if (!enumerator) return;  // no endpoint events for this run; nothing is reported

  auto notifier = std::make_shared<EndpointNotifier>(std::move(emitter));
  // Refused while the sound server is away; until it answers the pages get no endpoint events.
  while (!(*enumerator)->register_endpoint_notification_callback(notifier)) clock.sleep_for(kRegistrationRetryPeriod);

  // The enumerator and the notifier live on this stack until the process ends.
  for (;;) clock.sleep_for(std::chrono::seconds(60));
}

}  // namespace sonaquill
