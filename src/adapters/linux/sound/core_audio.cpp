/*
 * Adapts the sound server's sinks to the Windows-style endpoint and policy-config interfaces. Each
 * enumerator query takes a fresh snapshot from the shared Connection. It wraps copies of the
 * chosen sinks in endpoint, property-store and volume objects, so those objects never go back to
 * the server and never see later changes. A notification client is turned into a connection
 * watcher that diffs each before/after pair with endpoint_changes and delivers the result. The
 * enumerator removes its watchers when destroyed, so the Connection must outlive every enumerator
 * and policy config made from it.
 */
#include "adapters/linux/sound/core_audio.h"

#include <algorithm>
#include <vector>

#include "adapters/linux/sound/endpoint_changes.h"

namespace sonaquill::pulse {
namespace {

// Every connection failure maps to the same HRESULT, whatever its libpulse code; only libpulse's
// text tells the failures apart.
WindowsError server_error(const Error& error) { return WindowsError{kServiceNotRunning, error.text}; }

class SinkPropertyStore final : public EndpointPropertyStore {
 public:
  explicit SinkPropertyStore(Sink sink) : sink_(std::move(sink)) {}

  // FriendlyName comes from the description, which is always present, so it is wrapped; FormFactor
  // is the one numeric key and read as text gives an empty optional, not an error.
  WinResult<std::optional<std::string>> read_text(EndpointProperty key) override {
    switch (key) {
      case EndpointProperty::FriendlyName: return std::optional<std::string>(sink_.description);
      case EndpointProperty::InterfaceFriendlyName: return sink_.product_name;
      case EndpointProperty::EnumeratorName: return windows_enumerator_name(sink_);
      case EndpointProperty::FormFactor: break;
    }
    return std::optional<std::string>();  // a number does not convert to text
  }

  WinResult<std::optional<std::uint32_t>> read_uint32(EndpointProperty key) override {
    if (key == EndpointProperty::FormFactor) return windows_form_factor(sink_);
    return std::optional<std::uint32_t>();  // a text does not convert to a number
  }

 private:
  Sink sink_;
};

// Holds the volume and mute read when the endpoint was made; a later change on the server does not
// reach an existing object.
class SinkVolume final : public EndpointVolume {
 public:
  SinkVolume(float volume, bool mute) : volume_(volume), mute_(mute) {}
  WinResult<float> master_volume_scalar() override { return volume_; }
  WinResult<bool> mute() override { return mute_; }

 private:
  float volume_;
  bool mute_;
};

class SinkEndpoint final : public AudioEndpoint {
 public:
  explicit SinkEndpoint(Sink sink) : sink_(std::move(sink)) {}
  WinResult<std::string> id() override { return sink_.name; }
  WinResult<std::unique_ptr<EndpointPropertyStore>> open_property_store() override {
    return std::make_unique<SinkPropertyStore>(sink_);
  }
  WinResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
    return std::make_unique<SinkVolume>(sink_.volume, sink_.mute);
  }

 private:
  Sink sink_;
};

class SinkCollection final : public EndpointCollection {
 public:
  explicit SinkCollection(std::vector<Sink> sinks) : sinks_(std::move(sinks)) {}
  WinResult<std::uint32_t> count() override { return static_cast<std::uint32_t>(sinks_.size()); }
  // Valid indices run from 0 to count() - 1: with three sinks, item(3) fails with the
  // invalid-parameter result.
  WinResult<std::unique_ptr<AudioEndpoint>> item(std::uint32_t index) override {
    if (index >= sinks_.size())
      return std::unexpected(WindowsError{hresult(0x80070057), "The parameter is incorrect."});
    return std::make_unique<SinkEndpoint>(sinks_[index]);
  }

 private:
  std::vector<Sink> sinks_;
};

class SinkEnumerator final : public DeviceEnumerator {
 public:
  explicit SinkEnumerator(Connection& connection) : connection_(connection) {}
  // remove_watcher takes the loop lock, so an enumerator must not be destroyed on the connection's
  // thread, for example from inside a notification callback.
  ~SinkEnumerator() override {
    for (std::uint64_t id : watchers_) connection_.remove_watcher(id);
  }

  // The role is ignored: every role maps to the one default sink. An unplugged default sink counts
  // as no default and gives kENotFound, matching active_render_endpoints, which hides unplugged
  // sinks.
  WinResult<std::unique_ptr<AudioEndpoint>> default_render_endpoint(EndpointRole) override {
    auto snapshot = connection_.snapshot();
    if (!snapshot) return std::unexpected(server_error(snapshot.error()));
    // The matching sink is moved out of the snapshot, which is discarded on return.
    for (Sink& sink : snapshot->sinks) {
      if (sink.name == snapshot->default_sink && !sink.unplugged)
        return std::make_unique<SinkEndpoint>(std::move(sink));
    }
    return std::unexpected(WindowsError{kENotFound, "The sound server has no default sink."});
  }

  WinResult<std::unique_ptr<EndpointCollection>> active_render_endpoints() override {
    auto snapshot = connection_.snapshot();
    if (!snapshot) return std::unexpected(server_error(snapshot.error()));
    // Unplugged sinks are dropped before wrapping, so item() indices count only the remaining
    // sinks, in the server's order.
    std::erase_if(snapshot->sinks, [](const Sink& sink) { return sink.unplugged; });
    return std::make_unique<SinkCollection>(std::move(snapshot->sinks));
  }

  // Each registration adds its own watcher, so the same client registered twice hears every change
  // twice. The lambda's copy of the shared_ptr keeps the client alive until the enumerator's
  // destructor removes the watcher. Callbacks run on the connection's thread and must not block or
  // call back into the connection.
  WinResult<void> register_endpoint_notification_callback(std::shared_ptr<EndpointNotificationClient> client) override {
    if (!client) return std::unexpected(WindowsError{hresult(0x80004003), "Invalid pointer"});  // E_POINTER
    auto id = connection_.add_watcher([client](const Snapshot& before, const Snapshot& after) {
      deliver_endpoint_changes(*client, endpoint_changes(before, after));
    });
    // add_watcher fails when the first watcher cannot read its baseline, for example while the
    // server is away.
    if (!id) return std::unexpected(server_error(id.error()));
    watchers_.push_back(*id);
    return {};
  }

 private:
  Connection& connection_;
  std::vector<std::uint64_t> watchers_;
};

class SinkPolicyConfig final : public PolicyConfig {
 public:
  explicit SinkPolicyConfig(Connection& connection) : connection_(connection) {}

  // The role is ignored. An unknown sink name gives kENotFound; any other failure gives
  // kServiceNotRunning.
  HResult set_default_endpoint(std::string_view endpoint_id, EndpointRole) override {
    auto set = connection_.set_default_sink(endpoint_id);
    if (set) return kSOk;
    return set.error().no_such_entity() ? kENotFound : kServiceNotRunning;
  }

  HResult set_endpoint_visibility(std::string_view, bool) override { return kNotImplemented; }

 private:
  Connection& connection_;
};

class SinkPolicyConfigClient final : public PolicyConfigClient {
 public:
  explicit SinkPolicyConfigClient(Connection& connection) : connection_(connection) {}
  std::unique_ptr<PolicyConfig> query_policy_config() override {
    return std::make_unique<SinkPolicyConfig>(connection_);
  }

 private:
  Connection& connection_;
};

}  // namespace

// The enumerator keeps only a reference to connection_, so that connection must outlive it.
WinResult<std::unique_ptr<DeviceEnumerator>> PulseCoreAudio::create_enumerator() {
  return std::make_unique<SinkEnumerator>(connection_);
}

WinResult<std::unique_ptr<PolicyConfigClient>> PulsePolicyConfigService::create_policy_config_client() {
  return std::make_unique<SinkPolicyConfigClient>(connection_);
}

}  // namespace sonaquill::pulse
