/*
 * Maps ToneType to and from its JSON name by index into kToneTypeNames, so the enumeration order
 * and the name array must agree. Reading accepts either a bare name string or a one-member object
 * whose key is the name and whose value is null.
 */
#include "common/tone_type.h"

#include <nlohmann/json.hpp>

#include "common/json_read_error.h"
#include "common/json_writer.h"

namespace sonaquill {

std::string_view tone_type_name(ToneType tone) {
  auto code = static_cast<std::size_t>(tone);
  // A code past the table, which only a cast can produce, falls back to index 0.
  return code < kToneTypeNames.size() ? kToneTypeNames[code] : kToneTypeNames[0];
}

void write_tone_type_field(JsonWriter& writer, ToneType tone) { writer.string(tone_type_name(tone)); }

std::expected<ToneType, std::string> tone_type_variant_from_name(std::string_view name) {
  for (std::size_t code = 0; code < kToneTypeNames.size(); ++code) {
    if (kToneTypeNames[code] == name) return static_cast<ToneType>(code);
  }
  return std::unexpected(json_unknown_variant(name, kToneTypeNames));
}

std::expected<ToneType, std::string> tone_type_from_str(std::string_view name, const nlohmann::json* content) {
  auto tone = tone_type_variant_from_name(name);
  if (!tone) return tone;
  // The name is checked first, so {"bogus": 1} reports the unknown variant rather than the
  // non-null content.
  if (content != nullptr && !content->is_null()) {
    return std::unexpected(json_invalid_type(*content, json_kind::kUnit));
  }
  return tone;
}

std::expected<ToneType, std::string> tone_type_from_value(const nlohmann::json& value) {
  if (value.is_string()) return tone_type_from_str(value.get_ref<const std::string&>(), nullptr);
  if (value.is_object()) {
    // Empty objects and objects with several members both fail here, before any key is looked at.
    if (value.size() != 1) return std::unexpected(json_invalid_value("map", "map with a single key"));
    auto member = value.begin();
    return tone_type_from_str(member.key(), &member.value());
  }
  return std::unexpected(json_invalid_type(value, "string or map"));
}

}  // namespace sonaquill
