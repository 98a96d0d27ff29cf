/*
 * Tests app_settings_from_value, which reads a JSON value into AppSettings or returns an error
 * string. The error cases fix the exact texts and which fault is reported when there are several:
 * a bad value wins over a missing field, bad values are chosen by member name order, and missing
 * fields by declaration order. The accepted cases show two forms: an object, whose unknown members
 * are skipped and whose buffer_size_frames may be left out, and a ten-element array in field
 * order. Values are kept as given, except floats beyond the float range, which are clamped.
 */
#include "commands/app_settings_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace sonaquill {
namespace {

using nlohmann::json;

// The record get_settings returns for the defaults.
json default_value() {
  // The members are listed in declaration order, which the missing-field case depends on.
  return json::parse(R"({"selected_device_ids":[],"device_volumes":{},"device_mutes":{},"device_delays":{},
    "master_volume":1.0,"master_mute":false,"tone_type":"system_loopback","buffer_size_frames":null,
    "theme":"dark","auto_reconnect":true})");
}

// Changes are applied before removals, so a name given in both ends up absent. A change that names
// no existing member adds it, which is how unknown members are tested.
json with(std::initializer_list<std::pair<const char*, json>> changes,
          std::initializer_list<const char*> removed = {}) {
  json v = default_value();
  for (const auto& [name, value] : changes) v[name] = value;
  for (const char* name : removed) v.erase(name);
  return v;
}

// One element for each field in declaration order: index 4 is master_volume (0.5), 6 is tone_type,
// 8 is theme.
json ten_elements() {
  return json::array(
      {json::array(), json::object(), json::object(), json::object(), 0.5, false, "sine440", nullptr, "light", true});
}

struct ErrorCase {
  const char* what;
  json value;
  std::string error;
};

TEST(AppSettingsFromValue, ErrorTexts) {
  json nine = ten_elements();
  nine.erase(9);
  json eleven = ten_elements();
  eleven.push_back(1);
  // Putting a number where the id list belongs shows that an element's type error is reported
  // before the short length is.
  json nine_bad_first = nine;
  nine_bad_first[0] = 5;

  // The error lists every accepted tone name in order; adding a tone changes this text.
  const std::string unknown_tone =
      "unknown variant `loud`, expected one of `system_loopback`, `melody_arpeggio`, `major_chord`, `sine440`, "
      "`sine880`, `pink_noise`, `white_noise`";
  // "field order decides the missing field" removes auto_reconnect and device_mutes. By name
  // auto_reconnect comes first, but device_mutes (field 2) is reported before auto_reconnect
  // (field 9). The delay cases show that only whole integers from 0 up to 4294967295 are accepted;
  // 12.0 is rejected as floating point although it is whole. A tone may be a string, or a map with
  // exactly one key whose content is null.
  const ErrorCase cases[] = {
      {"null", json(nullptr), "invalid type: null, expected struct AppSettings"},
      {"string", json("x"), "invalid type: string \"x\", expected struct AppSettings"},
      {"number", json(1), "invalid type: integer `1`, expected struct AppSettings"},
      {"empty object", json::object(), "missing field `selected_device_ids`"},
      {"field order decides the missing field", with({}, {"auto_reconnect", "device_mutes"}),
       "missing field `device_mutes`"},
      {"a bad value wins over a missing field", with({{"theme", 5}}, {"selected_device_ids"}),
       "invalid type: integer `5`, expected a string"},
      {"name order decides between bad values", with({{"master_volume", "loud"}, {"theme", 5}}),
       "invalid type: string \"loud\", expected f32"},
      // By field order master_volume (4) would come before auto_reconnect (9); by name it is after.
      {"name order, not field order", with({{"master_volume", "loud"}, {"auto_reconnect", "yes"}}),
       "invalid type: string \"yes\", expected a boolean"},
      {"theme 5", with({{"theme", 5}}), "invalid type: integer `5`, expected a string"},
      {"delay -1", with({{"device_delays", {{"a", -1}}}}), "invalid value: integer `-1`, expected u32"},
      {"delay 12.5", with({{"device_delays", {{"a", 12.5}}}}), "invalid type: floating point `12.5`, expected u32"},
      {"delay 12.0", with({{"device_delays", {{"a", json::parse("12.0")}}}}),
       "invalid type: floating point `12.0`, expected u32"},
      {"delay 2^32", with({{"device_delays", {{"a", 4294967296u}}}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"buffer -5", with({{"buffer_size_frames", -5}}), "invalid value: integer `-5`, expected u32"},
      {"buffer text", with({{"buffer_size_frames", "256"}}), "invalid type: string \"256\", expected u32"},
      {"id not text", with({{"selected_device_ids", {"a", 5}}}), "invalid type: integer `5`, expected a string"},
      {"ids not a list", with({{"selected_device_ids", "a"}}), "invalid type: string \"a\", expected a sequence"},
      {"volumes not a map", with({{"device_volumes", json::array()}}), "invalid type: sequence, expected a map"},
      {"volume not a number", with({{"device_volumes", {{"a", true}}}}), "invalid type: boolean `true`, expected f32"},
      {"mute not a flag", with({{"device_mutes", {{"a", 1}}}}), "invalid type: integer `1`, expected a boolean"},
      {"master mute null", with({{"master_mute", nullptr}}), "invalid type: null, expected a boolean"},
      {"tone unknown", with({{"tone_type", "loud"}}), unknown_tone},
      {"tone with content", with({{"tone_type", {{"sine440", 1}}}}), "invalid type: integer `1`, expected unit"},
      {"tone two keys", with({{"tone_type", {{"sine440", nullptr}, {"sine880", nullptr}}}}),
       "invalid value: map, expected map with a single key"},
      {"tone null", with({{"tone_type", nullptr}}), "invalid type: null, expected string or map"},
      {"array of nine", nine, "invalid length 9, expected struct AppSettings with 10 elements"},
      {"array of eleven", eleven, "invalid length 11, expected fewer elements in array"},
      {"bad element ahead of the short end", nine_bad_first, "invalid type: integer `5`, expected a sequence"},
      {"empty array", json::array(), "invalid length 0, expected struct AppSettings with 10 elements"},
  };
  // Each failure message carries the case's label.
  for (const ErrorCase& c : cases) {
    auto result = app_settings_from_value(c.value);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(AppSettingsFromValue, ReadsWhatItAccepts) {
  // The defaults must read back as a value-initialized AppSettings.
  auto plain = app_settings_from_value(default_value());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, AppSettings{});

  // buffer_size_frames absent; unknown members of any kind passed over unread.
  auto loose =
      app_settings_from_value(with({{"zzz", {{"deep", {1, 2}}}}, {"Theme", 5}, {"", nullptr}}, {"buffer_size_frames"}));
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->buffer_size_frames, std::nullopt);

  // Everything here is kept as given: volumes outside 0..1, the largest u32 delay, repeated ids,
  // and a tone in its single-key map form.
  auto stored = app_settings_from_value(with({{"master_volume", 1.5},
                                              {"device_volumes", {{"a", -1}, {"b", 2}}},
                                              {"device_delays", {{"a", 4294967295u}}},
                                              {"buffer_size_frames", 256},
                                              {"tone_type", {{"major_chord", nullptr}}},
                                              {"selected_device_ids", {"x", "x"}}}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->master_volume, 1.5f);  // stored unclamped
  EXPECT_EQ(stored->device_volumes.at("a"), -1.0f);
  EXPECT_EQ(stored->device_volumes.at("b"), 2.0f);
  EXPECT_EQ(stored->device_delays.at("a"), 4294967295u);
  EXPECT_EQ(stored->buffer_size_frames, 256u);
  EXPECT_EQ(stored->tone_type, ToneType::MajorChord);
  EXPECT_EQ(stored->selected_device_ids, (std::vector<std::string>{"x", "x"}));

  auto array_form = app_settings_from_value(ten_elements());
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->master_volume, 0.5f);
  EXPECT_EQ(array_form->tone_type, ToneType::Sine440);
  EXPECT_EQ(array_form->theme, "light");
}

TEST(AppSettingsFromValue, FloatsBeyondTheFloatRangeAreClamped) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // ±1e39 is beyond the float range (about 3.4e38), so it reads as ±float max rather than an
  // infinity or an error.
  auto s = app_settings_from_value(with({{"master_volume", 1e39}, {"device_volumes", {{"a", -1e39}}}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->master_volume, kMax);
  EXPECT_EQ(s->device_volumes.at("a"), -kMax);
}

}  // namespace
}  // namespace sonaquill
