#pragma once

#include <expected>
#include <string>
#include <vector>

#include "audio/playback_state.h"
#include "commands/app_settings.h"
#include "common/audio_error.h"
#include "endpoints/audio_device.h"
#include "host/command_reply.h"

namespace sonaquill {

// The answers of the command bodies: the result as compact JSON (members in declaration
// order), or the error's display text as the rejection. Any thread.

// null for a body without a result.
CommandReply reply_unit(std::expected<void, AudioError> outcome);

// The snapshot as one object.
CommandReply reply_playback_state(std::expected<PlaybackState, AudioError> outcome);

// The list as an array of records, members in field order; "[]" when empty.
std::string device_list_json(const std::vector<AudioDevice>& devices);
CommandReply reply_device_list(std::expected<std::vector<AudioDevice>, AudioError> outcome);

// The record as settings_json writes it in compact form.
CommandReply reply_settings(std::expected<AppSettings, AudioError> outcome);

}  // namespace sonaquill
