/*
 * Checks JsonWriter and its helpers: floats are written in the shortest form that reads back
 * exactly, with null for non-finite values, strings are escaped, and chained calls build compact
 * or pretty text.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace sonaquill {
namespace {

struct FloatCase {
  float value;
  const char* text;
};

TEST(JsonWriterFloat, ShortestFormWithPlainOrExponentRule) {
  // Plain notation covers decimal powers -6 through 12 and exponent notation the rest, with + on
  // positive powers; a whole number in plain form gets .0 appended.
  const FloatCase cases[] = {
      {0.85f, "0.85"},
      {1.0f, "1.0"},
      {1e-7f, "1e-7"},
      {1.5e13f, "1.5e+13"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.000001f, "0.000001"},     // power -6: still plain
      {1e12f, "1000000000000.0"},  // power 12: still plain
      {1e13f, "1e+13"},            // power 13: exponent
      {0.1767767f, "0.1767767"},
      {-2.5f, "-2.5"},
      {123456.75f, "123456.75"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_f32(c.value), c.text) << "value " << c.value;
  }
}

TEST(JsonWriterFloat, EveryWrittenFloatReadsBackExactly) {
  // Walk a spread of bit patterns across the whole finite range.
  for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 0x00012345u) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    std::string text = format_json_f32(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWriterString, EscapesQuotesBackslashAndControlCharacters) {
  std::string out;
  append_json_string(out, std::string_view("a\"b\\c\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xc3\xa9\"");
}

TEST(JsonWriter, CompactFormHasNoWhiteSpace) {
  JsonWriter w;
  // Each call returns the writer so calls chain; raw inserts its text unchanged.
  w.begin_object().key("a").begin_array().u64(1).i64(-2).end_array().key("b").begin_object().end_object();
  w.key("c").null().key("d").boolean(true).key("e").string("x").key("f").raw("[1]").end_object();
  EXPECT_EQ(w.text(), R"({"a":[1,-2],"b":{},"c":null,"d":true,"e":"x","f":[1]})");
}

TEST(JsonWriter, PrettyFormIndentsTwoSpacesAndKeepsEmptyContainersInline) {
  // Pretty style gives each element its own line and puts a space after the colon.
  JsonWriter w(JsonStyle::Pretty);
  w.begin_object();
  w.key("ids").begin_array().string("x").string("y").end_array();
  w.key("empty").begin_array().end_array();
  w.key("map").begin_object().key("k").f32(0.5f).end_object();
  w.key("none").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"ids\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"map\": {\n"
            "    \"k\": 0.5\n"
            "  },\n"
            "  \"none\": {}\n"
            "}");
}

}  // namespace
}  // namespace sonaquill
