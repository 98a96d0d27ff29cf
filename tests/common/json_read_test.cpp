/*
 * Checks the typed JSON readers for u32, f32, string and bool, each returning std::expected with
 * an error built from the shared read-error templates. A value of the wrong kind gives invalid
 * type, while an integer outside the target range gives invalid value.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace sonaquill {
namespace {

using nlohmann::json;

struct U32Case {
  const char* json_text;
  std::expected<std::uint32_t, std::string> result;
};

TEST(JsonRead, U32AcceptsOnlyIntegersInRange) {
  // A whole number written with a point or an exponent is parsed as a float and refused as a type,
  // not converted: 12.0 and 1e3 both fail.
  const U32Case cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::unexpected("invalid value: integer `4294967296`, expected u32")},
      {"-1", std::unexpected("invalid value: integer `-1`, expected u32")},
      {"12.0", std::unexpected("invalid type: floating point `12.0`, expected u32")},
      {"1e3", std::unexpected("invalid type: floating point `1000.0`, expected u32")},
      {"12.5", std::unexpected("invalid type: floating point `12.5`, expected u32")},
      {"\"5\"", std::unexpected("invalid type: string \"5\", expected u32")},
      {"true", std::unexpected("invalid type: boolean `true`, expected u32")},
      {"null", std::unexpected("invalid type: null, expected u32")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_json_u32(json::parse(c.json_text)), c.result) << c.json_text;
  }
  // Integers built in code (signed storage) follow the same range rule.
  EXPECT_EQ(read_json_u32(json(std::int64_t{7})), 7u);
  EXPECT_EQ(read_json_u32(json(std::int64_t{5'000'000'000})).error(),
            "invalid value: integer `5000000000`, expected u32");
}

TEST(JsonRead, F32TakesAnyNumberAndClampsBeyondTheFloatRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // Any number is narrowed to float: beyond the float range it becomes the largest finite float
  // with its sign kept, and below the smallest float it becomes 0.
  const std::pair<const char*, float> cases[] = {
      {"2", 2.0f},
      {"-3", -3.0f},
      {"0.85", 0.85f},
      {"1e-7", 1e-7f},
      {"16777217", 16777216.0f},  // nearest float
      {"3.4028235e38", kMax},
      {"1e39", kMax},
      {"-1e39", -kMax},
      {"1e308", kMax},
      {"1e-50", 0.0f},
  };
  for (const auto& [text, expected] : cases) {
    auto value = read_json_f32(json::parse(text));
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
  }
  // A numeric string is not converted.
  EXPECT_EQ(read_json_f32(json("1")).error(), "invalid type: string \"1\", expected f32");
  EXPECT_EQ(read_json_f32(json(nullptr)).error(), "invalid type: null, expected f32");
}

TEST(JsonRead, StringAndBooleanMismatchesNameTheirKind) {
  EXPECT_EQ(read_json_string(json("id")), "id");
  EXPECT_EQ(read_json_string(json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_json_bool(json(false)), false);
  EXPECT_EQ(read_json_bool(json(1)).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_json_bool(json::array()).error(), "invalid type: sequence, expected a boolean");
}

}  // namespace
}  // namespace sonaquill
