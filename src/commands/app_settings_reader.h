#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commands/app_settings.h"

namespace sonaquill {

// Reads one field's JSON value into `settings`. The one field table shared by the file
// reader and update_settings; the error is the JSON reader's text.
std::expected<void, std::string> read_app_settings_field(AppSettingsField field, const nlohmann::json& value,
                                                         AppSettings& settings);

// Reads a whole record from a parsed JSON value, with the JSON reader's error text:
// - object: members in ascending byte order of their names, unknown names passed over
//   unread, the first bad value's error; then the first absent field in field order
//   ("missing field `...`"; buffer_size_frames may be absent);
// - array: the ten fields in order ("invalid length {n}, expected struct AppSettings with 10
//   elements" when short, "... expected fewer elements in array" when long);
// - anything else: "invalid type: ..., expected struct AppSettings".
std::expected<AppSettings, std::string> app_settings_from_value(const nlohmann::json& value);

}  // namespace sonaquill
