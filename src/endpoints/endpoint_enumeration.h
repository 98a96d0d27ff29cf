#pragma once

#include <expected>
#include <vector>

#include "common/audio_error.h"
#include "endpoints/audio_device.h"
#include "platform/core_audio.h"
#include "platform/policy_config.h"

namespace sonaquill {

// The active render endpoints as device records, in Windows' order. Reads Windows afresh on
// every call and hides (system-wide) the endpoints the system never offers. Fails only before
// the first endpoint is looked at; one endpoint's trouble never fails the call. Any thread, no
// lock held; two calls may overlap.
std::expected<std::vector<AudioDevice>, AudioError> enumerate_output_devices(CoreAudio& core_audio,
                                                                             PolicyConfigService& policy_config);

}  // namespace sonaquill
