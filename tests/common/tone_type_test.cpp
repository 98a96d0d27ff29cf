/*
 * Checks reading a ToneType from JSON and writing it back. A tone is accepted as a bare name
 * string or as an object with one member named for the tone whose value is null, and names must
 * match exactly, without case folding or trimming.
 */
#include "common/tone_type.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"

namespace sonaquill {
namespace {

using nlohmann::json;

// Shared tail of every unknown-variant message, listing the names in table order.
constexpr const char* kUnknownTail =
    "expected one of `system_loopback`, `melody_arpeggio`, `major_chord`, `sine440`, `sine880`, `pink_noise`, "
    "`white_noise`";

TEST(ToneType, ReadsStringAndSingleMemberObjectForms) {
  // An object is checked for exactly one member before its name is looked at; an empty map and a
  // two-member map give the same error.
  const std::pair<const char*, std::expected<ToneType, std::string>> cases[] = {
      {R"("system_loopback")", ToneType::SystemLoopback},
      {R"("white_noise")", ToneType::WhiteNoise},
      {R"({"pink_noise": null})", ToneType::PinkNoise},
      {R"("Sine440")", std::unexpected(std::string("unknown variant `Sine440`, ") + kUnknownTail)},
      {R"("sine440 ")", std::unexpected(std::string("unknown variant `sine440 `, ") + kUnknownTail)},
      // The name is matched before the content is looked at.
      {R"({"loud": 5})", std::unexpected(std::string("unknown variant `loud`, ") + kUnknownTail)},
      {R"({"sine440": 5})", std::unexpected("invalid type: integer `5`, expected unit")},
      {R"({"sine440": {}})", std::unexpected("invalid type: map, expected unit")},
      {R"({})", std::unexpected("invalid value: map, expected map with a single key")},
      {R"({"sine440": null, "sine880": null})", std::unexpected("invalid value: map, expected map with a single key")},
      {"null", std::unexpected("invalid type: null, expected string or map")},
      {"3", std::unexpected("invalid type: integer `3`, expected string or map")},
      {"true", std::unexpected("invalid type: boolean `true`, expected string or map")},
      {R"(["sine440"])", std::unexpected("invalid type: sequence, expected string or map")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tone_type_from_value(json::parse(text)), expected) << text;
  }
}

TEST(ToneType, WritesEveryNameAndFallsBackToSystemLoopback) {
  // The index into kToneTypeNames is the enum value, so the cast gives each tone in turn.
  for (std::size_t code = 0; code < kToneTypeNames.size(); ++code) {
    auto tone = static_cast<ToneType>(code);
    JsonWriter w;
    write_tone_type_field(w, tone);
    EXPECT_EQ(w.text(), "\"" + std::string(kToneTypeNames[code]) + "\"");
    EXPECT_EQ(tone_type_from_value(json(kToneTypeNames[code])), tone);  // names read back
  }
  // A value past the named tones is written as system_loopback.
  EXPECT_EQ(tone_type_name(static_cast<ToneType>(9)), "system_loopback");
}

}  // namespace
}  // namespace sonaquill
