/*
 * Fakes the policy-configuration chain for tests. create_policy_config_client hands out a
 * FakeUnknown, and its query_policy_config hands out a FakeIPolicyConfig; all of them share one
 * State with FakePolicyConfig under a single mutex. The script in State decides whether each step
 * fails. Tracked counts every object handed out and names it in releases when it is destroyed.
 */
#include "adapters/fake/sound/policy_config.h"

#include <utility>

namespace sonaquill::fake {
namespace {

using State = FakePolicyConfig::State;

// Counts itself live from construction to release.
class Tracked {
 public:
  // The shared_ptr keeps State alive while this object lives, even after FakePolicyConfig is gone,
  // so the counters can still be updated.
  Tracked(std::shared_ptr<State> state, const char* name) : state_(std::move(state)), name_(name) {
    std::lock_guard lock(state_->mutex);
    ++state_->live_objects;
  }
  ~Tracked() {
    std::lock_guard lock(state_->mutex);
    --state_->live_objects;
    state_->releases.emplace_back(name_);
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 protected:
  std::shared_ptr<State> state_;

 private:
  const char* name_;
};

class FakeIPolicyConfig final : public PolicyConfig, Tracked {
 public:
  explicit FakeIPolicyConfig(std::shared_ptr<State> state) : Tracked(std::move(state), "IPolicyConfig") {}

  HResult set_default_endpoint(std::string_view endpoint_id, EndpointRole role) override {
    std::lock_guard lock(state_->mutex);
    // The role's value indexes both the per-role results and the defaults; at() throws
    // std::out_of_range for a value of 3 or more.
    auto index = static_cast<std::size_t>(role);
    // The call is recorded before the scripted result is read, so failing calls also show up in
    // calls().
    state_->calls.push_back({PolicyConfigCall::SetDefaultEndpoint, std::string(endpoint_id), role, true});
    HResult result = state_->script.set_default_results.at(index);
    if (!hresult_failed(result)) state_->defaults.at(index) = std::string(endpoint_id);
    return result;
  }

  HResult set_endpoint_visibility(std::string_view endpoint_id, bool visible) override {
    std::lock_guard lock(state_->mutex);
    // Role is fixed to Console here because only SetDefaultEndpoint calls carry a role.
    state_->calls.push_back(
        {PolicyConfigCall::SetEndpointVisibility, std::string(endpoint_id), EndpointRole::Console, visible});
    HResult result = state_->script.set_visibility_result;
    if (!hresult_failed(result)) {
      if (visible) {
        state_->hidden.erase(std::string(endpoint_id));
      } else {
        state_->hidden.insert(std::string(endpoint_id));
      }
    }
    return result;
  }
};

class FakeUnknown final : public PolicyConfigClient, Tracked {
 public:
  explicit FakeUnknown(std::shared_ptr<State> state) : Tracked(std::move(state), "IUnknown") {}

  std::unique_ptr<PolicyConfig> query_policy_config() override {
    {
      std::lock_guard lock(state_->mutex);
      // A scripted failure returns nullptr without building an object, so live_objects stays the
      // same.
      if (state_->script.query_fails) return nullptr;
    }
    return std::make_unique<FakeIPolicyConfig>(state_);
  }
};

}  // namespace

FakePolicyConfig::FakePolicyConfig() : state_(std::make_shared<State>()) {}

WinResult<std::unique_ptr<PolicyConfigClient>> FakePolicyConfig::create_policy_config_client() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->script.create_error) return std::unexpected(*state_->script.create_error);
  }
  return std::make_unique<FakeUnknown>(state_);
}

void FakePolicyConfig::set_script(FakePolicyConfigScript script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::vector<PolicyConfigCall> FakePolicyConfig::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::optional<std::string> FakePolicyConfig::default_endpoint(EndpointRole role) const {
  std::lock_guard lock(state_->mutex);
  return state_->defaults.at(static_cast<std::size_t>(role));
}

std::set<std::string> FakePolicyConfig::hidden_endpoints() const {
  std::lock_guard lock(state_->mutex);
  return state_->hidden;
}

int FakePolicyConfig::live_objects() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_objects;
}

std::vector<std::string> FakePolicyConfig::releases() const {
  std::lock_guard lock(state_->mutex);
  return state_->releases;
}

}  // namespace sonaquill::fake
