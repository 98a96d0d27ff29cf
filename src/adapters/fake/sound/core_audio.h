#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_audio.h"

namespace sonaquill::fake {

// A property as a test scripts it: GetValue fails (the error), succeeds and converts (a value),
// or succeeds but does not convert (nullopt).
template <class T>
using FakeProperty = WinResult<std::optional<T>>;

// What Windows answers when a property is missing.
WindowsError element_not_found();
template <class T>
FakeProperty<T> unreadable(WindowsError error = element_not_found()) {
  return std::unexpected(std::move(error));
}

// One active render endpoint, with a failure to inject at each step of reading it.
struct FakeEndpoint {
  std::string id;
  std::optional<WindowsError> item_error;            // IMMDeviceCollection::Item
  std::optional<WindowsError> id_error;              // IMMDevice::GetId
  std::optional<WindowsError> property_store_error;  // IMMDevice::OpenPropertyStore
  FakeProperty<std::string> friendly_name = unreadable<std::string>();
  FakeProperty<std::string> interface_friendly_name = unreadable<std::string>();
  FakeProperty<std::uint32_t> form_factor = unreadable<std::uint32_t>();
  FakeProperty<std::string> enumerator_name = unreadable<std::string>();
  std::optional<WindowsError> endpoint_volume_error;  // IMMDevice::Activate(IAudioEndpointVolume)
  WinResult<float> volume = 1.0f;
  WinResult<bool> mute = false;
};

// An endpoint with a readable friendly name and everything else at its default.
FakeEndpoint make_endpoint(std::string id, std::string friendly_name);

// The machine as the next calls will see it. Objects copy what they need when they are made.
struct FakeCoreAudioScript {
  std::vector<FakeEndpoint> endpoints;
  // Per role (index = EndpointRole): the default endpoint's id, nullopt when Windows has none
  // (GetDefaultAudioEndpoint fails with E_NOTFOUND).
  std::array<std::optional<std::string>, 3> default_ids;
  std::array<std::optional<WindowsError>, 3> default_id_errors;  // GetId of the default fails
  std::optional<WindowsError> create_enumerator_error;
  std::optional<WindowsError> enum_endpoints_error;
  std::optional<WindowsError> count_error;
  std::optional<WindowsError> registration_error;
};

// In-memory core audio. Scripting and observing are thread-safe; notifications are delivered
// synchronously on the thread that fires them, to every registered client, outside the lock.
class FakeCoreAudio final : public CoreAudio {
 public:
  FakeCoreAudio();

  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override;

  void set_script(FakeCoreAudioScript script);
  // Edits the script in place under the lock.
  template <class F>
  void edit(F&& change) {
    std::lock_guard lock(state_->mutex);
    change(state_->script);
  }

  std::size_t enumerators_created() const;
  // Every GetValue, in call order: endpoint id and key.
  std::vector<std::pair<std::string, EndpointProperty>> property_reads() const;
  std::size_t registered_clients() const;

  void fire_device_state_changed(std::string_view endpoint_id, std::uint32_t new_state);
  void fire_device_added(std::string_view endpoint_id);
  void fire_device_removed(std::string_view endpoint_id);
  void fire_default_device_changed(DataFlow flow, EndpointRole role, std::string_view endpoint_id);
  void fire_property_value_changed(std::string_view endpoint_id, PropertyKey key);

  struct State {
    mutable std::mutex mutex;
    FakeCoreAudioScript script;
    std::size_t enumerators_created = 0;
    std::vector<std::pair<std::string, EndpointProperty>> property_reads;
    std::vector<std::shared_ptr<EndpointNotificationClient>> clients;
  };

 private:
  std::vector<std::shared_ptr<EndpointNotificationClient>> clients() const;

  std::shared_ptr<State> state_;
};

}  // namespace sonaquill::fake
