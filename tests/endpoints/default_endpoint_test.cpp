/*
 * Tests set_default_endpoint and hide_endpoint against FakePolicyConfig, which records each call,
 * returns scripted HResults and counts the objects it hands out. set_default_endpoint sets
 * Console, Multimedia and Communications in that order and fails only when both Console and
 * Multimedia fail. hide_endpoint makes one visibility call. Creation and query failures of both
 * stop them before any call, and every case ends with no live object.
 */
#include "endpoints/default_endpoint.h"

#include <gtest/gtest.h>

#include "adapters/fake/sound/policy_config.h"

namespace sonaquill {
namespace {

using fake::FakePolicyConfig;
using fake::FakePolicyConfigScript;
using fake::PolicyConfigCall;

// Two failing codes; the error texts below show them only in HRESULT form.
constexpr HResult kNotFound = hresult(0x80070490);
constexpr HResult kDenied = hresult(0x80070005);
// The three results go to the three SetDefaultEndpoint calls in role order, as the
// Communications-only failure below shows.
FakePolicyConfigScript default_results(std::array<HResult, 3> results) {
  FakePolicyConfigScript script;
  script.set_default_results = results;
  return script;
}

FakePolicyConfigScript visibility_result(HResult result) {
  FakePolicyConfigScript script;
  script.set_visibility_result = result;
  return script;
}

// The id is passed to each recorded call unchanged.
constexpr const char* kId = "{0.0.0.00000000}.{6f1c2e84-0000-4000-8000-00000000abcd}";

TEST(SetDefaultEndpoint, SetsAllThreeRolesInOrderAndReleasesEverything) {
  FakePolicyConfig policy;
  ASSERT_TRUE(set_default_endpoint(policy, kId));
  std::vector<PolicyConfigCall> expected = {
      {PolicyConfigCall::SetDefaultEndpoint, kId, EndpointRole::Console, true},
      {PolicyConfigCall::SetDefaultEndpoint, kId, EndpointRole::Multimedia, true},
      {PolicyConfigCall::SetDefaultEndpoint, kId, EndpointRole::Communications, true},
  };
  EXPECT_EQ(policy.calls(), expected);
  EXPECT_EQ(policy.live_objects(), 0);
  // Both objects are released, IPolicyConfig first.
  EXPECT_EQ(policy.releases(), (std::vector<std::string>{"IPolicyConfig", "IUnknown"}));
}

// A failure lists all three results as r0, r1 and r2 in role order, even when r2 succeeded.
// Console failing alone, or Multimedia failing alone, still counts as success. All three calls are
// made in every case.
TEST(SetDefaultEndpoint, FailsOnlyWhenConsoleAndMultimediaBothFail) {
  struct Case {
    std::array<HResult, 3> results;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {{kNotFound, kNotFound, kNotFound},
       "Failed to set default audio endpoint: r0=HRESULT(0x80070490), r1=HRESULT(0x80070490), r2=HRESULT(0x80070490)"},
      {{kDenied, kNotFound, kSOk},
       "Failed to set default audio endpoint: r0=HRESULT(0x80070005), r1=HRESULT(0x80070490), r2=HRESULT(0x00000000)"},
      {{kNotFound, kSOk, kNotFound}, nullptr},
      {{kSOk, kNotFound, kNotFound}, nullptr},
      {{kSOk, kSOk, kDenied}, nullptr},
  };
  for (const Case& c : cases) {
    FakePolicyConfig policy;
    policy.set_script(default_results(c.results));
    auto result = set_default_endpoint(policy, kId);
    EXPECT_EQ(policy.calls().size(), 3u);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), (AudioError{AudioError::CoreAudio, c.error}));
    } else {
      EXPECT_TRUE(result) << result.error().detail;
    }
    EXPECT_EQ(policy.live_objects(), 0);
  }
}

// The fake records a role's default only when its call succeeds, so Communications stays unset.
TEST(SetDefaultEndpoint, RefusedCommunicationsRoleLeavesTheOtherTwoSet) {
  FakePolicyConfig policy;
  policy.set_script(default_results({kSOk, kSOk, kDenied}));
  ASSERT_TRUE(set_default_endpoint(policy, kId));
  EXPECT_EQ(policy.default_endpoint(EndpointRole::Console), kId);
  EXPECT_EQ(policy.default_endpoint(EndpointRole::Multimedia), kId);
  EXPECT_EQ(policy.default_endpoint(EndpointRole::Communications), std::nullopt);
}

// One visibility call, recorded with the Console role and false. A failure reports its code in
// HRESULT form.
TEST(HideEndpoint, HidesOrReportsTheResultInHresultForm) {
  FakePolicyConfig policy;
  ASSERT_TRUE(hide_endpoint(policy, kId));
  EXPECT_EQ(
      policy.calls(),
      (std::vector<PolicyConfigCall>{{PolicyConfigCall::SetEndpointVisibility, kId, EndpointRole::Console, false}}));
  EXPECT_TRUE(policy.hidden_endpoints().contains(kId));

  policy.set_script(visibility_result(kDenied));
  auto result = hide_endpoint(policy, kId);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (AudioError{AudioError::CoreAudio, "Failed to set endpoint visibility: HRESULT(0x80070005)"}));
  EXPECT_EQ(policy.live_objects(), 0);
}

// A creation failure uses the windows_error_text form, with the message trimmed and the code in
// parentheses; a null object with code 0 and an empty message gives "0x00000000". A query failure
// carries no code. In every case both operations fail before any call and leave no live object.
TEST(PolicyConfigAccess, CreationAndQueryFailuresOfBothOperations) {
  struct Case {
    std::optional<WindowsError> create_error;
    bool query_fails = false;
    const char* detail = nullptr;
  };
  const Case cases[] = {
      {WindowsError{hresult(0x80040154), "Class not registered\r\n"}, false,
       "Failed to create PolicyConfigClient: Class not registered (0x80040154)"},
      {WindowsError{0, ""}, false, "Failed to create PolicyConfigClient: 0x00000000"},  // a null object
      {std::nullopt, true, "Failed to query IPolicyConfig interface"},
  };
  for (const Case& c : cases) {
    FakePolicyConfig policy;
    FakePolicyConfigScript script;
    script.create_error = c.create_error;
    script.query_fails = c.query_fails;
    policy.set_script(script);
    auto set = set_default_endpoint(policy, kId);
    auto hide = hide_endpoint(policy, kId);
    ASSERT_FALSE(set);
    ASSERT_FALSE(hide);
    EXPECT_EQ(set.error(), (AudioError{AudioError::CoreAudio, c.detail}));
    EXPECT_EQ(hide.error(), (AudioError{AudioError::CoreAudio, c.detail}));
    EXPECT_TRUE(policy.calls().empty());
    EXPECT_EQ(policy.live_objects(), 0);
  }
}

}  // namespace
}  // namespace sonaquill
