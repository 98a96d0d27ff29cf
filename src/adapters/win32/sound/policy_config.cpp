/*
 * Reaches the IPolicyConfig interface through a hand-made table of function pointers rather than a
 * declared C++ interface. create_policy_config_client creates kPolicyConfigClientClass as
 * IUnknown, and query_policy_config asks that object for kPolicyConfigInterface. Win32PolicyConfig
 * holds the returned reference and releases it through the table's release slot when it goes. Its
 * two calls join the multithreaded apartment, widen the UTF-8 endpoint id and return the slot's
 * HRESULT unchanged.
 */
#include "adapters/win32/sound/policy_config.h"

#include <windows.h>

#include <cstddef>
#include <string>

#include "adapters/win32/system/com.h"
#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {
namespace {

constexpr CLSID kPolicyConfigClientClass = {
    0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
constexpr IID kPolicyConfigInterface = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};

// IPolicyConfig as a table of functions: IUnknown's three slots, ten slots this program never
// calls (formats, processing periods, share modes and property values), then slot 13
// SetDefaultEndpoint and slot 14 SetEndpointVisibility.
struct PolicyConfigInterface;
struct PolicyConfigFunctions {
  HRESULT(STDMETHODCALLTYPE* query_interface)(PolicyConfigInterface*, const IID*, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(PolicyConfigInterface*);
  ULONG(STDMETHODCALLTYPE* release)(PolicyConfigInterface*);
  // Fills slots 3 to 12, so that the two functions this program uses land at their positions.
  void* never_called[10];
  HRESULT(STDMETHODCALLTYPE* set_default_endpoint)(PolicyConfigInterface*, const wchar_t* endpoint_id, int role);
  HRESULT(STDMETHODCALLTYPE* set_endpoint_visibility)(PolicyConfigInterface*, const wchar_t* endpoint_id, int visible);
};
struct PolicyConfigInterface {
  const PolicyConfigFunctions* functions;
};
// These asserts fail the build if the table puts SetDefaultEndpoint or SetEndpointVisibility
// anywhere but slots 13 and 14.
static_assert(offsetof(PolicyConfigFunctions, set_default_endpoint) == 13 * sizeof(void*));
static_assert(offsetof(PolicyConfigFunctions, set_endpoint_visibility) == 14 * sizeof(void*));

class Win32PolicyConfig final : public PolicyConfig {
 public:
  // Takes over the one reference QueryInterface added, and copying is deleted so that reference is
  // released exactly once.
  explicit Win32PolicyConfig(PolicyConfigInterface* adopted) : policy_(adopted) {}
  ~Win32PolicyConfig() override { policy_->functions->release(policy_); }
  Win32PolicyConfig(const Win32PolicyConfig&) = delete;
  Win32PolicyConfig& operator=(const Win32PolicyConfig&) = delete;

  HResult set_default_endpoint(std::string_view endpoint_id, EndpointRole role) override {
    join_multithreaded_apartment();
    // The wide copy lives until the call returns, so its c_str() stays valid for the whole call.
    std::wstring id = to_wide(endpoint_id);
    // EndpointRole is passed as its int value, so that value must be the role number the slot
    // expects.
    return policy_->functions->set_default_endpoint(policy_, id.c_str(), static_cast<int>(role));
  }

  HResult set_endpoint_visibility(std::string_view endpoint_id, bool visible) override {
    join_multithreaded_apartment();
    std::wstring id = to_wide(endpoint_id);
    return policy_->functions->set_endpoint_visibility(policy_, id.c_str(), visible ? 1 : 0);
  }

 private:
  PolicyConfigInterface* policy_;
};

class Win32PolicyConfigClient final : public PolicyConfigClient {
 public:
  explicit Win32PolicyConfigClient(ComPtr<IUnknown> client) : client_(std::move(client)) {}

  std::unique_ptr<PolicyConfig> query_policy_config() override {
    join_multithreaded_apartment();
    void* policy = nullptr;
    // A failure, or a success that leaves a null pointer, gives nullptr without an error code, so
    // callers only learn that the interface is unavailable.
    if (FAILED(client_->QueryInterface(kPolicyConfigInterface, &policy)) || policy == nullptr) return nullptr;
    return std::make_unique<Win32PolicyConfig>(static_cast<PolicyConfigInterface*>(policy));
  }

 private:
  ComPtr<IUnknown> client_;
};

}  // namespace

WinResult<std::unique_ptr<PolicyConfigClient>> Win32PolicyConfigService::create_policy_config_client() {
  join_multithreaded_apartment();
  ComPtr<IUnknown> client;
  HRESULT result = CoCreateInstance(kPolicyConfigClientClass, nullptr, CLSCTX_ALL, IID_IUnknown, client.put_void());
  if (FAILED(result)) return std::unexpected(windows_error(result));
  if (!client) return std::unexpected(null_interface_error());
  return std::make_unique<Win32PolicyConfigClient>(std::move(client));
}

}  // namespace sonaquill::win32
