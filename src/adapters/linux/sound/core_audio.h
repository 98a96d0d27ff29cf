#pragma once

#include "adapters/linux/sound/pulse_connection.h"
#include "platform/core_audio.h"
#include "platform/policy_config.h"

namespace sonaquill::pulse {

// AUDCLNT_E_SERVICE_NOT_RUNNING: the stand-in for every failure to reach the sound server.
inline constexpr HResult kServiceNotRunning = hresult(0x88890010);
inline constexpr HResult kNotImplemented = hresult(0x80004001);

// Endpoint access on the sound server: the render endpoints are the sinks (id = sink name,
// friendly name = description), the default endpoint of every role is the default sink, and
// notifications come from the server's reports of sink and default changes. Endpoint objects
// hold a copy of what the server said when they were made. Any thread.
class PulseCoreAudio final : public CoreAudio {
 public:
  explicit PulseCoreAudio(Connection& connection) : connection_(connection) {}
  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override;

 private:
  Connection& connection_;
};

// Setting the default endpoint sets the default sink, for whatever role; hiding an endpoint
// has no meaning on the server and fails with E_NOTIMPL. Any thread.
class PulsePolicyConfigService final : public PolicyConfigService {
 public:
  explicit PulsePolicyConfigService(Connection& connection) : connection_(connection) {}
  WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() override;

 private:
  Connection& connection_;
};

}  // namespace sonaquill::pulse
