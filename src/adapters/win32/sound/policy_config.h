#pragma once

#include "platform/policy_config.h"

namespace sonaquill::win32 {

// The policy-config port on Windows' PolicyConfigClient class and its IPolicyConfig interface,
// which the SDK does not declare: we declare the two slots we call ourselves. Every operation
// joins the multithreaded apartment first (result ignored); interfaces are released when their
// objects go.
class Win32PolicyConfigService final : public PolicyConfigService {
 public:
  WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() override;
};

}  // namespace sonaquill::win32
