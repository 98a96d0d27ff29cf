#pragma once

#include <memory>
#include <string_view>

#include "common/hresult.h"
#include "platform/core_audio.h"

namespace sonaquill {

// IPolicyConfig: slot 13 SetDefaultEndpoint and slot 14 SetEndpointVisibility. Ids go to
// Windows unchanged (as NUL-terminated UTF-16).
class PolicyConfig {
 public:
  virtual ~PolicyConfig() = default;
  virtual HResult set_default_endpoint(std::string_view endpoint_id, EndpointRole role) = 0;
  virtual HResult set_endpoint_visibility(std::string_view endpoint_id, bool visible) = 0;
};

// PolicyConfigClient made as IUnknown.
class PolicyConfigClient {
 public:
  virtual ~PolicyConfigClient() = default;
  // QueryInterface for IPolicyConfig; null when the query fails or yields null.
  virtual std::unique_ptr<PolicyConfig> query_policy_config() = 0;
};

// The policy-config port.
class PolicyConfigService {
 public:
  virtual ~PolicyConfigService() = default;
  // Joins the multithreaded apartment (result ignored), then CoCreateInstance of
  // PolicyConfigClient as IUnknown.
  virtual WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() = 0;
};

}  // namespace sonaquill
