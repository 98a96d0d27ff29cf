#include "endpoints/endpoint_classification.h"

#include <initializer_list>

#include "common/text.h"
#include "platform/core_audio.h"

namespace sonaquill {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

DeviceType classify_endpoint(std::string_view n, std::string_view i, std::string_view e, std::uint32_t ff) {
  if (contains_any(n, {"virtual", "audiorelay", "sonaquill", "cable", "voicemeeter"}) ||
      contains_any(i, {"audiorelay", "sonaquill"})) {
    return DeviceType::Virtual;
  }
  if (contains_any(e, {"bth"}) || contains_any(i, {"bthenum", "bluetooth"}) ||
      contains_any(n, {"bluetooth", "hands-free", "airpods", "wh-1000", "buds", "wireless stereo"})) {
    return DeviceType::Bluetooth;
  }
  if (contains_any(e, {"usb"}) || contains_any(i, {"usb"}) || contains_any(n, {"usb"})) return DeviceType::Usb;
  if (ff == kFormFactorSpdif || contains_any(n, {"hdmi", "displayport", "nvidia", "amd high definition", "intel(r) display"})) {
    return DeviceType::HdmiDisplayPort;
  }
  if (ff == kFormFactorHeadset || ff == kFormFactorHeadphones || contains_any(n, {"headset", "headphone"})) {
    return DeviceType::Headset;
  }
  if (ff == kFormFactorSpeakers || ff == kFormFactorLineLevel || contains_any(n, {"speakers", "realtek", "line out", "aux"})) {
    return DeviceType::AuxLine;
  }
  return DeviceType::Unknown;
}

bool should_hide_endpoint(std::string_view display_name, std::string_view id) {
  return contains_any(lowercase_text(display_name), {"16ch", "16 ch"}) || contains_any(lowercase_text(id), {"5565f021"});
}

bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) return false;  // not a lead byte: not white space either
    if (i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace sonaquill
