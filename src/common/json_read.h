#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sonaquill {

// Typed readers of one JSON value. The error is the reader's message text
// (common/json_read_error.h), naming the value found and the kind expected.

// A string, copied. Else "invalid type: ..., expected a string".
std::expected<std::string, std::string> read_json_string(const nlohmann::json& value);
// true or false. Else "invalid type: ..., expected a boolean".
std::expected<bool, std::string> read_json_bool(const nlohmann::json& value);
// An integer 0..4294967295. An integer outside that range is an invalid value; any other
// value, whole floats such as 12.0 or 1e3 included, an invalid type (expected "u32").
std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::json& value);
// Any number, rounded to the nearest 32-bit float. A number beyond the 32-bit range is
// clamped to the largest finite float of its sign, so that a stored value is always finite.
// Else "invalid type: ..., expected f32".
std::expected<float, std::string> read_json_f32(const nlohmann::json& value);

// The 32-bit float nearest to `value`, with values beyond the 32-bit range (infinities
// included) clamped to +-FLT_MAX. NaN stays NaN.
float clamp_to_f32(double value);

}  // namespace sonaquill
