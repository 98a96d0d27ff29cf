/*
 * Builds the JSON reader's error texts. describe_json_value names a found value by its JSON kind,
 * and the json_invalid_*, missing-field and unknown-variant builders wrap that description, or a
 * caller's own text, in fixed sentence shapes. Signed and unsigned integers keep their own form.
 * Floats go through append_plain_decimal, so no exponent appears. Strings are quoted through
 * append_json_string with JSON escapes.
 */
#include "common/json_read_error.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"

namespace sonaquill {

std::string describe_json_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_json_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_json_float(double value) {
  std::string text = "floating point `";
  if (std::isnan(value)) {
    text += "NaN";
  } else if (std::isinf(value)) {
    // NaN has already been handled above, so only the two infinities reach this test.
    text += value < 0 ? "-inf" : "inf";
  } else {
    // Plain decimal even for huge and tiny values: messages carry no exponent forms.
    append_plain_decimal(text, value);
  }
  text += '`';
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    // The value_t tag picks the getter, so a number stored as unsigned, such as
    // 18446744073709551615, is printed from uint64 and does not wrap to a negative int64.
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return describe_json_integer(value.get<std::int64_t>());
    case Type::number_unsigned: return describe_json_integer(value.get<std::uint64_t>());
    case Type::number_float: return describe_json_float(value.get<double>());
    case Type::string: {
      std::string text = "string ";
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: return "unit";
  }
  // Reached only if type() returns a value that none of the cases names; it falls back to the same
  // word as discarded.
  return "unit";
}

namespace {

// "{head}{found}, expected {expected}": the shape of every mismatch text.
std::string mismatch(std::string_view head, std::string_view found, std::string_view expected) {
  std::string text(head);
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace

std::string json_invalid_type_described(std::string_view found, std::string_view expected) {
  return mismatch("invalid type: ", found, expected);
}

std::string json_invalid_type(const nlohmann::json& found, std::string_view expected) {
  return json_invalid_type_described(describe_json_value(found), expected);
}

std::string json_invalid_value(std::string_view found, std::string_view expected) {
  return mismatch("invalid value: ", found, expected);
}

// This head has no colon: a length of 3 with expected "2 items" gives "invalid length 3, expected
// 2 items".
std::string json_invalid_length(std::size_t length, std::string_view expected) {
  return mismatch("invalid length ", std::to_string(length), expected);
}

std::string json_missing_field(std::string_view name) {
  std::string text = "missing field `";
  text += name;
  text += '`';
  return text;
}

std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  auto quoted = [&text](std::string_view v) {
    text += '`';
    text += v;
    text += '`';
  };
  const auto& v = variants;
  // The count picks the wording: none gives "there are no variants", one gives "`a`", two give
  // "`a` or `b`", and three or more give "one of `a`, `b`, `c`", with ", " before every name after
  // the first.
  switch (variants.size()) {
    case 0: text += "there are no variants"; break;
    case 1: quoted(v[0]); break;
    case 2:
      quoted(v[0]);
      text += " or ";
      quoted(v[1]);
      break;
    default:
      text += "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) text += ", ";
        quoted(v[i]);
      }
  }
  return text;
}

}  // namespace sonaquill
