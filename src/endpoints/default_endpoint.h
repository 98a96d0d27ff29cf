#pragma once

#include <expected>
#include <string_view>

#include "common/audio_error.h"
#include "platform/policy_config.h"

namespace sonaquill {

// Makes the endpoint the Windows default for the console, multimedia and communications roles,
// always trying all three in that order. Fails only when the console and the multimedia role
// both fail. Any thread, no lock; the id is passed to Windows unchecked.
std::expected<void, AudioError> set_default_endpoint(PolicyConfigService& policy_config, std::string_view endpoint_id);

// Hides the endpoint from Windows' own device lists. Any thread, no lock.
std::expected<void, AudioError> hide_endpoint(PolicyConfigService& policy_config, std::string_view endpoint_id);

}  // namespace sonaquill
