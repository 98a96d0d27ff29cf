/*
 * Serves the core audio interfaces from one shared State that FakeCoreAudio creates and passes to
 * every enumerator, collection, endpoint and property store. The enumerator reads the script under
 * the mutex on each call. It copies the endpoint list into a new collection, and each endpoint,
 * property store and volume object keeps its own copy of a FakeEndpoint, so later script edits
 * reach only objects made afterwards. Property reads and registered clients are recorded in State
 * under the same mutex. Notifications go to a copy of the client list, called outside the lock.
 */
#include "adapters/fake/sound/core_audio.h"

#include <utility>

namespace sonaquill::fake {
namespace {

using State = FakeCoreAudio::State;

// Answers from its own endpoint copy and logs every read, successful or not, into State before
// answering.
class FakePropertyStore final : public EndpointPropertyStore {
 public:
  FakePropertyStore(std::shared_ptr<State> state, FakeEndpoint endpoint)
      : state_(std::move(state)), endpoint_(std::move(endpoint)) {}

  // Text keys return the scripted value unchanged. FormFactor is scripted as a number and
  // converted here: an error passes through, nullopt stays nullopt, and 3 becomes "3". A key
  // outside the switch gets the element-not-found error.
  WinResult<std::optional<std::string>> read_text(EndpointProperty key) override {
    record(key);
    switch (key) {
      case EndpointProperty::FriendlyName: return endpoint_.friendly_name;
      case EndpointProperty::InterfaceFriendlyName: return endpoint_.interface_friendly_name;
      case EndpointProperty::EnumeratorName: return endpoint_.enumerator_name;
      case EndpointProperty::FormFactor:
        if (!endpoint_.form_factor) return std::unexpected(endpoint_.form_factor.error());
        if (!*endpoint_.form_factor) return std::optional<std::string>();
        return std::optional<std::string>(std::to_string(**endpoint_.form_factor));
    }
    return unreadable<std::string>();
  }

  // Only FormFactor yields a number. Every other key succeeds with nullopt, even when its scripted
  // text value is an error.
  WinResult<std::optional<std::uint32_t>> read_uint32(EndpointProperty key) override {
    record(key);
    if (key == EndpointProperty::FormFactor) return endpoint_.form_factor;
    return std::optional<std::uint32_t>();  // a text value does not convert to a number
  }

 private:
  // The lock keeps this append from racing with a test reading property_reads on another thread.
  void record(EndpointProperty key) {
    std::lock_guard lock(state_->mutex);
    state_->property_reads.emplace_back(endpoint_.id, key);
  }

  std::shared_ptr<State> state_;
  FakeEndpoint endpoint_;
};

class FakeEndpointVolume final : public EndpointVolume {
 public:
  explicit FakeEndpointVolume(FakeEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  // Volume and mute come back as scripted, errors included, and unlike property reads they are not
  // recorded.
  WinResult<float> master_volume_scalar() override { return endpoint_.volume; }
  WinResult<bool> mute() override { return endpoint_.mute; }

 private:
  FakeEndpoint endpoint_;
};

class FakeAudioEndpoint final : public AudioEndpoint {
 public:
  FakeAudioEndpoint(std::shared_ptr<State> state, FakeEndpoint endpoint)
      : state_(std::move(state)), endpoint_(std::move(endpoint)) {}

  // A scripted id error takes precedence over the id itself.
  WinResult<std::string> id() override {
    if (endpoint_.id_error) return std::unexpected(*endpoint_.id_error);
    return endpoint_.id;
  }

  WinResult<std::unique_ptr<EndpointPropertyStore>> open_property_store() override {
    if (endpoint_.property_store_error) return std::unexpected(*endpoint_.property_store_error);
    // The store gets the shared state, so its reads land in the same log as every other object's.
    return std::make_unique<FakePropertyStore>(state_, endpoint_);
  }

  WinResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
    if (endpoint_.endpoint_volume_error) return std::unexpected(*endpoint_.endpoint_volume_error);
    return std::make_unique<FakeEndpointVolume>(endpoint_);
  }

 private:
  std::shared_ptr<State> state_;
  FakeEndpoint endpoint_;
};

class FakeEndpointCollection final : public EndpointCollection {
 public:
  FakeEndpointCollection(std::shared_ptr<State> state, std::vector<FakeEndpoint> endpoints,
                         std::optional<WindowsError> count_error)
      : state_(std::move(state)), endpoints_(std::move(endpoints)), count_error_(std::move(count_error)) {}

  // count_error affects only count(); item() still serves the copied endpoints.
  WinResult<std::uint32_t> count() override {
    if (count_error_) return std::unexpected(*count_error_);
    return static_cast<std::uint32_t>(endpoints_.size());
  }

  WinResult<std::unique_ptr<AudioEndpoint>> item(std::uint32_t index) override {
    // Bounds come from the copied list: with 2 endpoints, item(2) fails, and so does any larger
    // index.
    if (index >= endpoints_.size())
      return std::unexpected(WindowsError{hresult(0x80070057), "The parameter is incorrect.\r\n"});
    const FakeEndpoint& endpoint = endpoints_[index];
    // item_error fails the lookup before an endpoint object is made.
    if (endpoint.item_error) return std::unexpected(*endpoint.item_error);
    return std::make_unique<FakeAudioEndpoint>(state_, endpoint);
  }

 private:
  std::shared_ptr<State> state_;
  std::vector<FakeEndpoint> endpoints_;
  std::optional<WindowsError> count_error_;
};

class FakeDeviceEnumerator final : public DeviceEnumerator {
 public:
  explicit FakeDeviceEnumerator(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The role's numeric value indexes the three-entry arrays; at() throws std::out_of_range for a
  // value of 3 or more.
  WinResult<std::unique_ptr<AudioEndpoint>> default_render_endpoint(EndpointRole role) override {
    std::lock_guard lock(state_->mutex);
    auto index = static_cast<std::size_t>(role);
    const std::optional<std::string>& id = state_->script.default_ids.at(index);
    if (!id) return std::unexpected(element_not_found());
    // The default endpoint carries only its id and id error. Its properties stay unreadable, even
    // when a listed endpoint has the same id.
    FakeEndpoint endpoint;
    endpoint.id = *id;
    endpoint.id_error = state_->script.default_id_errors.at(index);
    return std::make_unique<FakeAudioEndpoint>(state_, std::move(endpoint));
  }

  WinResult<std::unique_ptr<EndpointCollection>> active_render_endpoints() override {
    std::lock_guard lock(state_->mutex);
    if (state_->script.enum_endpoints_error) return std::unexpected(*state_->script.enum_endpoints_error);
    // The collection snapshots the endpoints and count_error as they are at this call.
    return std::make_unique<FakeEndpointCollection>(state_, state_->script.endpoints, state_->script.count_error);
  }

  WinResult<void> register_endpoint_notification_callback(std::shared_ptr<EndpointNotificationClient> client) override {
    std::lock_guard lock(state_->mutex);
    // A failed registration leaves the client list unchanged; successful ones are held strongly
    // and never removed.
    if (state_->script.registration_error) return std::unexpected(*state_->script.registration_error);
    state_->clients.push_back(std::move(client));
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

WindowsError element_not_found() { return WindowsError{kENotFound, "Element not found.\r\n"}; }

FakeEndpoint make_endpoint(std::string id, std::string friendly_name) {
  FakeEndpoint endpoint;
  endpoint.id = std::move(id);
  endpoint.friendly_name = std::optional<std::string>(std::move(friendly_name));
  return endpoint;
}

FakeCoreAudio::FakeCoreAudio() : state_(std::make_shared<State>()) {}

// A scripted failure does not count toward enumerators_created.
WinResult<std::unique_ptr<DeviceEnumerator>> FakeCoreAudio::create_enumerator() {
  std::lock_guard lock(state_->mutex);
  if (state_->script.create_enumerator_error) return std::unexpected(*state_->script.create_enumerator_error);
  ++state_->enumerators_created;
  return std::make_unique<FakeDeviceEnumerator>(state_);
}

// Replaces the whole script, while the counters, the read log and the registered clients are kept.
void FakeCoreAudio::set_script(FakeCoreAudioScript script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::size_t FakeCoreAudio::enumerators_created() const {
  std::lock_guard lock(state_->mutex);
  return state_->enumerators_created;
}

std::vector<std::pair<std::string, EndpointProperty>> FakeCoreAudio::property_reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->property_reads;
}

std::size_t FakeCoreAudio::registered_clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->clients.size();
}

// Returns a copy, so the fire_ methods can call clients without holding the mutex. A client that
// registers or inspects the fake during a callback therefore does not deadlock.
std::vector<std::shared_ptr<EndpointNotificationClient>> FakeCoreAudio::clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->clients;
}

// Clients registered while a notification is being delivered are not called for that notification.
void FakeCoreAudio::fire_device_state_changed(std::string_view endpoint_id, std::uint32_t new_state) {
  for (auto& client : clients()) client->on_device_state_changed(endpoint_id, new_state);
}

void FakeCoreAudio::fire_device_added(std::string_view endpoint_id) {
  for (auto& client : clients()) client->on_device_added(endpoint_id);
}

void FakeCoreAudio::fire_device_removed(std::string_view endpoint_id) {
  for (auto& client : clients()) client->on_device_removed(endpoint_id);
}

void FakeCoreAudio::fire_default_device_changed(DataFlow flow, EndpointRole role, std::string_view endpoint_id) {
  for (auto& client : clients()) client->on_default_device_changed(flow, role, endpoint_id);
}

void FakeCoreAudio::fire_property_value_changed(std::string_view endpoint_id, PropertyKey key) {
  for (auto& client : clients()) client->on_property_value_changed(endpoint_id, key);
}

}  // namespace sonaquill::fake
