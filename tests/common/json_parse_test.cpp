#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace sonaquill {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseJsonBounded, TakesStrictJsonWithinTheNestingLimit) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\u00e9"})", true},
      {" \t\r\n{}\n", true},
      {nested(4), true},  // exactly the limit
      {nested(5), false},
      {R"({"a":)" + nested(3) + "}", true},
      {R"({"a":)" + nested(4) + "}", false},
      {"{} x", false},
      {"{}{}", false},
      {std::string("{}\0", 3), false},        // the parser alone would stop at the NUL
      {std::string("{}\0\0\0\0", 6), false},  // a file padded with zeros
      {std::string("{\"a\":\"\0\"}", 8), false},
      {"{/* c */}", false},
      {"[1,]", false},
      {"", false},
      {"\"\xFF\"", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(parse_json_bounded(text, 4).has_value(), accepted) << text;
  }
  EXPECT_EQ(parse_json_bounded(R"({"a":1,"a":2})", 4), nlohmann::json({{"a", 2}}))
      << "a repeated name keeps its last value";
}

// A builder that refuses one member name at the top level only.
class NoSecretAtTop final : public BoundedJsonBuilder {
 public:
  NoSecretAtTop() : BoundedJsonBuilder(8) {}

 protected:
  bool accept_key(std::size_t depth, const std::string& name) override { return depth != 1 || name != "secret"; }
};

TEST(ParseJsonBounded, ABuilderCanRefuseMemberNames) {
  NoSecretAtTop top;
  EXPECT_FALSE(parse_json_text(R"({"a":1,"secret":2})", top));
  NoSecretAtTop nested_member;
  EXPECT_TRUE(parse_json_text(R"({"a":{"secret":2}})", nested_member));
  EXPECT_EQ(nested_member.take(), nlohmann::json({{"a", {{"secret", 2}}}}));
}

// A hostile nesting depth is refused without exhausting the stack.
TEST(ParseJsonBounded, VeryDeepTextIsRefused) {
  EXPECT_FALSE(parse_json_bounded(nested(1'000'000), 127));
  EXPECT_FALSE(parse_json_bounded(std::string(1'000'000, '['), 127));
}

}  // namespace
}  // namespace sonaquill
