#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/policy_config.h"

namespace sonaquill::fake {

// One call that reached IPolicyConfig.
struct PolicyConfigCall {
  enum Kind { SetDefaultEndpoint, SetEndpointVisibility } kind;
  std::string endpoint_id;
  EndpointRole role = EndpointRole::Console;  // SetDefaultEndpoint only
  bool visible = true;                        // SetEndpointVisibility only

  friend bool operator==(const PolicyConfigCall&, const PolicyConfigCall&) = default;
};

struct FakePolicyConfigScript {
  std::optional<WindowsError> create_error;                      // CoCreateInstance fails
  bool query_fails = false;                                      // QueryInterface(IPolicyConfig) fails
  std::array<HResult, 3> set_default_results{kSOk, kSOk, kSOk};  // per role
  HResult set_visibility_result = kSOk;
};

// In-memory policy configuration: records every call, keeps the defaults per role and the
// hidden ids that succeeded, and counts live objects so tests can see every one released.
// Thread-safe.
class FakePolicyConfig final : public PolicyConfigService {
 public:
  FakePolicyConfig();

  WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() override;

  void set_script(FakePolicyConfigScript script);

  std::vector<PolicyConfigCall> calls() const;
  std::optional<std::string> default_endpoint(EndpointRole role) const;
  std::set<std::string> hidden_endpoints() const;
  // Objects handed out and not yet released.
  int live_objects() const;
  // Release order, e.g. {"IPolicyConfig", "IUnknown"}.
  std::vector<std::string> releases() const;

  struct State {
    mutable std::mutex mutex;
    FakePolicyConfigScript script;
    std::vector<PolicyConfigCall> calls;
    std::array<std::optional<std::string>, 3> defaults;
    std::set<std::string> hidden;
    int live_objects = 0;
    std::vector<std::string> releases;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sonaquill::fake
