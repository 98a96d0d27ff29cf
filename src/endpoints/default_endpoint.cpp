/*
 * Drives the Windows policy-configuration interface. Each public call opens a fresh session (the
 * client object, then its IPolicyConfig), makes its calls through that IPolicyConfig, and releases
 * the session on return. Any failure becomes a CoreAudio error carrying either the Windows message
 * or the raw HRESULT codes.
 */
#include "endpoints/default_endpoint.h"

#include <memory>

#include "common/windows_error.h"

namespace sonaquill {
namespace {

AudioError core_audio_error(std::string detail) { return AudioError{AudioError::CoreAudio, std::move(detail)}; }

// The client object and its IPolicyConfig. Members are destroyed in reverse order, so the
// IPolicyConfig is released before the IUnknown.
struct PolicyConfigSession {
  std::unique_ptr<PolicyConfigClient> client;
  std::unique_ptr<PolicyConfig> policy;
};

std::expected<PolicyConfigSession, AudioError> open_policy_config(PolicyConfigService& service) {
  auto client = service.create_policy_config_client();
  if (!client)
    return std::unexpected(
        core_audio_error("Failed to create PolicyConfigClient: " + windows_error_text(client.error())));
  // The client is moved into the session before the query, so if the query fails, the client is
  // still released when the session is destroyed.
  PolicyConfigSession session{std::move(*client), nullptr};
  session.policy = session.client->query_policy_config();
  if (!session.policy) return std::unexpected(core_audio_error("Failed to query IPolicyConfig interface"));
  return session;
}

}  // namespace

std::expected<void, AudioError> set_default_endpoint(PolicyConfigService& policy_config, std::string_view endpoint_id) {
  auto session = open_policy_config(policy_config);
  if (!session) return std::unexpected(session.error());
  // All three roles are set before any result is checked, so a failing console role never stops
  // the multimedia or communications attempts.
  HResult r0 = session->policy->set_default_endpoint(endpoint_id, EndpointRole::Console);
  HResult r1 = session->policy->set_default_endpoint(endpoint_id, EndpointRole::Multimedia);
  // The communications role's result is only reported, never decisive.
  HResult r2 = session->policy->set_default_endpoint(endpoint_id, EndpointRole::Communications);
  // For example, if r0 failed and r1 succeeded, the call succeeds, because the endpoint did become
  // the multimedia default; r2 only appears in the message.
  if (hresult_failed(r0) && hresult_failed(r1)) {
    return std::unexpected(core_audio_error("Failed to set default audio endpoint: r0=" + hresult_text(r0) +
                                            ", r1=" + hresult_text(r1) + ", r2=" + hresult_text(r2)));
  }
  return {};
}

std::expected<void, AudioError> hide_endpoint(PolicyConfigService& policy_config, std::string_view endpoint_id) {
  auto session = open_policy_config(policy_config);
  if (!session) return std::unexpected(session.error());
  HResult result = session->policy->set_endpoint_visibility(endpoint_id, false);
  if (hresult_failed(result)) {
    return std::unexpected(core_audio_error("Failed to set endpoint visibility: " + hresult_text(result)));
  }
  return {};
}

}  // namespace sonaquill
