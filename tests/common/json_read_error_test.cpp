/*
 * Pins the wording of JSON read errors: describe_json_value names a value by kind, with booleans
 * and numbers in backticks and strings quoted and escaped as JSON, and the templates wrap such
 * descriptions into invalid type, invalid value, invalid length, missing field and unknown variant
 * messages. Numbers keep the kind they were parsed as, so an integer past the u64 range prints as
 * a float.
 */
#include "common/json_read_error.h"

#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace sonaquill {
namespace {

using nlohmann::json;

TEST(JsonReadError, DescribesEveryKindOfValue) {
  // Floats print in plain decimal with the shortest digits that give back the same double, and
  // always with a fractional part: 1e3 gives 1000.0 and 1e-7 gives 0.0000001.
  const std::pair<json, std::string> cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-1"), "integer `-1`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {json::parse("12.5"), "floating point `12.5`"},
      {json::parse("12.0"), "floating point `12.0`"},  // a whole float keeps its point
      {json::parse("1e3"), "floating point `1000.0`"},
      {json::parse("-0.0"), "floating point `-0.0`"},
      {json::parse("0.1"), "floating point `0.1`"},  // shortest digits, not 0.1000000000000000055...
      {json::parse("1e-7"), "floating point `0.0000001`"},
      {json::parse("1e300"), "floating point `1" + std::string(300, '0') + ".0`"},
      {json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},  // past u64: a float
      {json("text"), "string \"text\""},
      {json("a\"b\\c\n\x01"), "string \"a\\\"b\\\\c\\n\\u0001\""},
      {json("\xC3\xA9"), "string \"\xC3\xA9\""},
      {json::array({1, 2}), "sequence"},
      {json::array(), "sequence"},
      {json::object({{"a", 1}}), "map"},
  };
  for (const auto& [value, text] : cases) {
    // dump() labels a failure with the input value.
    EXPECT_EQ(describe_json_value(value), text) << value.dump();
  }
}

TEST(JsonReadError, MessageTemplates) {
  EXPECT_EQ(json_invalid_type(json(nullptr), "struct AppSettings"), "invalid type: null, expected struct AppSettings");
  EXPECT_EQ(json_invalid_type(json::parse("12.5"), "u32"), "invalid type: floating point `12.5`, expected u32");
  // The _described form and json_invalid_value take a ready description, such as one from
  // describe_json_integer, instead of a value.
  EXPECT_EQ(json_invalid_type_described("map", "unit"), "invalid type: map, expected unit");
  EXPECT_EQ(json_invalid_value("map", "map with a single key"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(json_invalid_value(describe_json_integer(std::int64_t{-1}), "u32"),
            "invalid value: integer `-1`, expected u32");
  // The length prints bare, without the backticks used for integer values.
  EXPECT_EQ(json_invalid_length(9, "struct AppSettings with 10 elements"),
            "invalid length 9, expected struct AppSettings with 10 elements");
  EXPECT_EQ(json_missing_field("device_mutes"), "missing field `device_mutes`");
}

TEST(JsonReadError, UnknownVariantListsTheNames) {
  constexpr std::string_view three[] = {"a", "b", "c"};
  constexpr std::string_view two[] = {"a", "b"};
  constexpr std::string_view one[] = {"a"};
  // Three or more names are comma-joined after one of, two are joined by or, one stands alone, and
  // an empty list gives a fixed phrase.
  EXPECT_EQ(json_unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json_unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json_unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json_unknown_variant("", {}), "unknown variant ``, expected there are no variants");
}

}  // namespace
}  // namespace sonaquill
