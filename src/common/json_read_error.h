#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sonaquill {

// The JSON reader's error texts. Every reader of outside JSON (settings.json, update_settings,
// set_tone_type, the command argument decoder) forms its messages here, so one value gets
// the same words wherever it is rejected.

// Names of the expected kinds, as the messages show them.
namespace json_kind {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kUnit = "unit";
}  // namespace json_kind

// How a message names the value it found: null; boolean `true`; integer `-1`;
// floating point `12.5`; string "te\"xt"; sequence; map.
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_integer(std::int64_t value);
std::string describe_json_integer(std::uint64_t value);
// Shortest round-trip digits in plain decimal, always with a decimal point: 12.0, 0.0000001,
// 1e300 as a 1 with 300 zeros and ".0". Non-finite values as NaN, inf, -inf.
std::string describe_json_float(double value);

// "invalid type: {found}, expected {expected}", with the found value described, or with a
// description given.
std::string json_invalid_type(const nlohmann::json& found, std::string_view expected);
std::string json_invalid_type_described(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string json_invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string json_invalid_length(std::size_t length, std::string_view expected);
// "missing field `{name}`"
std::string json_missing_field(std::string_view name);
// "unknown variant `{name}`, expected one of `a`, `b`, ..." (or "`a`", "`a` or `b`",
// "there are no variants" for lists of one, two and none).
std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace sonaquill
