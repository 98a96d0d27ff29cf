#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sonaquill {

class JsonWriter;

// The selected playback source. Only SystemLoopback has a sound source (the loopback
// capture); the others play silence.
enum class ToneType : std::uint8_t {
  SystemLoopback,
  MelodyArpeggio,
  MajorChord,
  Sine440,
  Sine880,
  PinkNoise,
  WhiteNoise,
};

// The JSON names, in code order.
inline constexpr std::array<std::string_view, 7> kToneTypeNames = {
    "system_loopback", "melody_arpeggio", "major_chord", "sine440", "sine880", "pink_noise", "white_noise",
};

// The JSON name; a value outside the enumeration gives "system_loopback".
std::string_view tone_type_name(ToneType tone);

// Writes the name as a JSON string value (the key, if any, is the caller's).
void write_tone_type_field(JsonWriter& writer, ToneType tone);

// Reads a ToneType from JSON: a name as a string, or an object with exactly one member
// whose key is the name and whose value is null. Errors are the JSON reader's texts.
std::expected<ToneType, std::string> tone_type_from_value(const nlohmann::json& value);

// The name matched whole and case-sensitively against the seven names; `content` (the value
// of the object form, nullptr for the string form) must be null.
std::expected<ToneType, std::string> tone_type_from_str(std::string_view name, const nlohmann::json* content);

// The name matched whole and case-sensitively; else "unknown variant `{name}`, expected
// one of `system_loopback`, ...".
std::expected<ToneType, std::string> tone_type_variant_from_name(std::string_view name);

}  // namespace sonaquill
