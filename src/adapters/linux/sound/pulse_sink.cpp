/*
 * Turns libpulse's sink records into owned Sink copies and derives from those copies what an
 * endpoint view reads: the sample format, a form factor, an enumerator name and whether the sink
 * is a null sink. sink_from_info runs first on a pa_sink_info. The other functions read only the
 * copied fields (driver, factory, form_factor, bus, active_port, profile), so they never touch the
 * server's record. Absent properties stay nullopt or empty rather than failing.
 */
#include "adapters/linux/sound/pulse_sink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace sonaquill::pulse {
namespace {

// Yields nullopt both for a null list and for an unset key, so callers can tell a missing property
// from an empty one. The value is copied because it belongs to the server's record.
std::optional<std::string> property(const pa_proplist* list, const char* key) {
  if (list == nullptr) return std::nullopt;
  const char* value = pa_proplist_gets(list, key);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// EndpointFormFactor values.
constexpr std::uint32_t kSpeakers = 1;
constexpr std::uint32_t kLineLevel = 2;
constexpr std::uint32_t kHeadphones = 3;
constexpr std::uint32_t kMicrophone = 4;
constexpr std::uint32_t kHeadset = 5;
constexpr std::uint32_t kHandset = 6;
constexpr std::uint32_t kSpdif = 8;
constexpr std::uint32_t kDigitalAudioDisplayDevice = 9;
constexpr std::uint32_t kUnknownFormFactor = 10;

}  // namespace

Sink sink_from_info(const pa_sink_info& info) {
  Sink sink;
  sink.index = info.index;
  sink.name = info.name ? info.name : "";
  // A null name or driver becomes empty, but a null description falls back to the name.
  sink.description = info.description ? info.description : sink.name;
  sink.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
  sink.driver = info.driver ? info.driver : "";
  sink.factory = property(info.proplist, "factory.name").value_or("");
  sink.owner_module = info.owner_module;
  sink.spec = info.sample_spec;
  // Loudest channel relative to the server's norm: channels at PA_VOLUME_NORM and PA_VOLUME_NORM/2
  // give 1.0.
  sink.volume = static_cast<float>(pa_cvolume_max(&info.volume)) / static_cast<float>(PA_VOLUME_NORM);
  sink.mute = info.mute != 0;
  if (info.active_port != nullptr) {
    sink.active_port = info.active_port->name ? info.active_port->name : "";
    // Only PA_PORT_AVAILABLE_NO marks the sink unplugged; an unknown availability counts as
    // plugged in.
    sink.unplugged = info.active_port->available == PA_PORT_AVAILABLE_NO;
  }
  sink.form_factor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  sink.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
  sink.product_name = property(info.proplist, PA_PROP_DEVICE_PRODUCT_NAME);
  // The ALSA card name is used only when device.product.name is absent.
  if (!sink.product_name) sink.product_name = property(info.proplist, "alsa.card_name");
  sink.profile = property(info.proplist, PA_PROP_DEVICE_PROFILE_NAME).value_or("");
  return sink;
}

bool is_null_sink(const Sink& sink) {
  // The driver is matched as a substring, so any driver name containing "null" counts. The factory
  // must match exactly.
  return sink.driver.find("null") != std::string::npos || sink.factory == "support.null-audio-sink";
}

std::optional<audio_io::SampleFormat> sample_format_of(pa_sample_format_t format) {
  using audio_io::SampleFormat;
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    // Endianness is dropped, so S16BE maps to I16 just as S16LE does. Packed and 32-bit-padded
    // 24-bit formats both become I32.
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> windows_form_factor(const Sink& sink) {
  // A present property decides alone: an exact, case-sensitive word gives its value, and any other
  // word (even "Speaker") gives kUnknownFormFactor, never nullopt.
  if (sink.form_factor) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 13> kFormFactors = {{
        {"internal", kSpeakers},
        {"speaker", kSpeakers},
        {"handset", kHandset},
        {"tv", kDigitalAudioDisplayDevice},
        {"webcam", kUnknownFormFactor},
        {"microphone", kMicrophone},
        {"headset", kHeadset},
        {"headphone", kHeadphones},
        {"hands-free", kHeadset},
        {"car", kUnknownFormFactor},
        {"hifi", kLineLevel},
        {"computer", kUnknownFormFactor},
        {"portable", kUnknownFormFactor},
    }};
    for (const auto& [word, value] : kFormFactors) {
      if (*sink.form_factor == word) return value;
    }
    return kUnknownFormFactor;
  }
  // ALSA sinks say what they drive through their port and profile names.
  const std::string where = lower_ascii(sink.active_port + " " + sink.profile);
  // S/PDIF is checked first, so text naming both "iec958" and "hdmi" gives kSpdif.
  if (where.find("iec958") != std::string::npos || where.find("spdif") != std::string::npos) return kSpdif;
  if (where.find("hdmi") != std::string::npos) return kDigitalAudioDisplayDevice;
  return std::nullopt;
}

std::optional<std::string> windows_enumerator_name(const Sink& sink) {
  // An absent or empty bus gives nullopt.
  if (!sink.bus || sink.bus->empty()) return std::nullopt;
  const std::string bus = lower_ascii(*sink.bus);
  // The comparison ignores case, so "Bluetooth" also gives BTHENUM.
  if (bus == "bluetooth") return "BTHENUM";
  if (bus == "pci") return "HDAUDIO";
  // Any other bus is returned upper-cased: "usb" becomes "USB".
  std::string upper(*sink.bus);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace sonaquill::pulse
