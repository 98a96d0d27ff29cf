/*
 * Reads typed scalars out of parsed JSON values, returning either the value or an error text from
 * the json_read_error helpers. The parser keeps signed, unsigned and floating numbers as separate
 * types, so each numeric reader handles each of them.
 */
#include "common/json_read.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/json_read_error.h"

namespace sonaquill {

using Type = nlohmann::json::value_t;

std::expected<std::string, std::string> read_json_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(json_invalid_type(value, json_kind::kString));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_json_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(json_invalid_type(value, json_kind::kBoolean));
  return value.get<bool>();
}

// Only integer types pass: 3.0 is a float and reaches the default branch as a type error, not a
// value error.
std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::json& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  switch (value.type()) {
    case Type::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      if (n > kMax) return std::unexpected(json_invalid_value(describe_json_integer(n), json_kind::kU32));
      return static_cast<std::uint32_t>(n);
    }
    case Type::number_integer: {
      auto n = value.get<std::int64_t>();
      // A negative integer such as -1 is reported as an invalid value naming the number, not as an
      // invalid type.
      if (n < 0 || static_cast<std::uint64_t>(n) > kMax) {
        return std::unexpected(json_invalid_value(describe_json_integer(n), json_kind::kU32));
      }
      return static_cast<std::uint32_t>(n);
    }
    default: return std::unexpected(json_invalid_type(value, json_kind::kU32));
  }
}

float clamp_to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Converting a double outside the float range is undefined; clamp first. Values between
  // FLT_MAX and the next representable step would round to FLT_MAX anyway.
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

std::expected<float, std::string> read_json_f32(const nlohmann::json& value) {
  switch (value.type()) {
    // Integers convert straight to the nearest float (every 64-bit integer is in range).
    case Type::number_unsigned: return static_cast<float>(value.get<std::uint64_t>());
    case Type::number_integer: return static_cast<float>(value.get<std::int64_t>());
    // A double such as 1e300 becomes FLT_MAX rather than infinity, and -1e300 becomes -FLT_MAX.
    case Type::number_float: return clamp_to_f32(value.get<double>());
    default: return std::unexpected(json_invalid_type(value, json_kind::kF32));
  }
}

}  // namespace sonaquill
