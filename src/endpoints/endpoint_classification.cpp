#include "endpoints/endpoint_classification.h"

#include <array>
#include <initializer_list>

#include "common/text.h"
#include "platform/core_audio.h"

namespace sonaquill {
namespace {

bool contains_any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_any(text, std::span(words.begin(), words.size()));
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::array<std::string_view, 2> kSixteenChannelWords = {"16ch", "16 ch"};

// Classification, rule 1. Unlike the loopback words it knows VoiceMeeter, and it leaves out
// BlackHole and Soundflower (macOS drivers that Windows never lists).
constexpr std::array<std::string_view, 5> kVirtualEndpointNameWords = {"virtual", "audiorelay", "sonaquill", "cable",
                                                                       "voicemeeter"};
constexpr std::array<std::string_view, 2> kVirtualEndpointIdWords = {"audiorelay", "sonaquill"};
constexpr std::array<std::string_view, 1> kHiddenEndpointIdWords = {"5565f021"};

constexpr std::array<std::string_view, 6> kLoopbackSourceWords = {"sonaquill",   "virtual",    "blackhole",
                                                                  "soundflower", "audiorelay", "cable"};

// The loopback words without "cable": a selected cable endpoint ("CABLE Input") is streamed
// like any other output unless it is classified virtual.
constexpr std::array<std::string_view, 5> kNeverStreamedWords = {"virtual", "blackhole", "soundflower", "audiorelay",
                                                                 "sonaquill"};

// The loopback words without "audiorelay": an AudioRelay endpoint is found by its own name,
// never by the virtual-cable names below.
constexpr std::array<std::string_view, 5> kVirtualRequestWords = {"virtual", "sonaquill", "cable", "blackhole",
                                                                  "soundflower"};
// What a virtual request may take instead of its own name: the input sides of the known
// virtual cables.
constexpr std::array<std::string_view, 7> kVirtualCableDeviceWords = {
    "cable input", "sonaquill", "virtual cable", "blackhole 2ch", "blackhole", "soundflower (2ch)", "soundflower"};

}  // namespace

DeviceType classify_endpoint(std::string_view n, std::string_view i, std::string_view e, std::uint32_t ff) {
  if (contains_any(n, kVirtualEndpointNameWords) || contains_any(i, kVirtualEndpointIdWords)) {
    return DeviceType::Virtual;
  }
  if (contains_any_of(e, {"bth"}) || contains_any_of(i, {"bthenum", "bluetooth"}) ||
      contains_any_of(n, {"bluetooth", "hands-free", "airpods", "wh-1000", "buds", "wireless stereo"})) {
    return DeviceType::Bluetooth;
  }
  if (contains_any_of(e, {"usb"}) || contains_any_of(i, {"usb"}) || contains_any_of(n, {"usb"})) return DeviceType::Usb;
  if (ff == kFormFactorSpdif ||
      contains_any_of(n, {"hdmi", "displayport", "nvidia", "amd high definition", "intel(r) display"})) {
    return DeviceType::HdmiDisplayPort;
  }
  if (ff == kFormFactorHeadset || ff == kFormFactorHeadphones || contains_any_of(n, {"headset", "headphone"})) {
    return DeviceType::Headset;
  }
  if (ff == kFormFactorSpeakers || ff == kFormFactorLineLevel ||
      contains_any_of(n, {"speakers", "realtek", "line out", "aux"})) {
    return DeviceType::AuxLine;
  }
  return DeviceType::Unknown;
}

bool should_hide_endpoint(std::string_view display_name, std::string_view id) {
  return is_sixteen_channel_name(lowercase_text(display_name)) ||
         contains_any(lowercase_text(id), kHiddenEndpointIdWords);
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

bool is_sixteen_channel_name(std::string_view lower_name) { return contains_any(lower_name, kSixteenChannelWords); }

bool is_loopback_source_name(std::string_view lower_name) { return contains_any(lower_name, kLoopbackSourceWords); }

bool is_never_streamed_name(std::string_view lower_name) { return contains_any(lower_name, kNeverStreamedWords); }

bool is_virtual_request_name(std::string_view lower_name) { return contains_any(lower_name, kVirtualRequestWords); }

bool is_virtual_cable_device_name(std::string_view lower_name) {
  return contains_any(lower_name, kVirtualCableDeviceWords);
}

bool is_virtual_device(const AudioDevice& device) { return device.device_type == DeviceType::Virtual; }

bool is_never_streamed(const AudioDevice& device) {
  return is_virtual_device(device) || is_never_streamed_name(lowercase_text(device.name));
}

bool is_virtual_speaker(const AudioDevice& device) {
  const std::string lower = lowercase_text(device.name);
  return (is_virtual_device(device) || is_loopback_source_name(lower)) && !is_sixteen_channel_name(lower);
}

}  // namespace sonaquill
