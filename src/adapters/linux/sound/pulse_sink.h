#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_io.h"

namespace sonaquill::pulse {

// Windows endpoint states (DEVICE_STATE_*) that a sink can be in.
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
inline constexpr std::uint32_t kDeviceStateUnplugged = 0x8;

// One sink as the server last described it: a copy, owned by whoever asked.
struct Sink {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;  // the endpoint id and the audio library's device key
  std::string description;
  std::string monitor_source;
  std::string driver;
  std::string factory;  // factory.name: the node factory behind a PipeWire sink
  std::uint32_t owner_module = PA_INVALID_INDEX;
  pa_sample_spec spec{PA_SAMPLE_INVALID, 0, 0};
  float volume = 1.0f;  // loudest channel; 1.0 is the server's 100 %
  bool mute = false;
  bool unplugged = false;  // its active port says nothing is plugged in
  // Properties the endpoint view reads; absent when the server has none.
  std::optional<std::string> form_factor;   // device.form_factor
  std::optional<std::string> bus;           // device.bus
  std::optional<std::string> product_name;  // device.product.name, else alsa.card_name
  std::string active_port;                  // empty without ports
  std::string profile;                      // device.profile.name

  // DEVICE_STATE_ACTIVE or DEVICE_STATE_UNPLUGGED.
  std::uint32_t endpoint_state() const { return unplugged ? kDeviceStateUnplugged : kDeviceStateActive; }
};

// Copies what the endpoint and audio views need out of the server's record.
Sink sink_from_info(const pa_sink_info& info);

// Whether module-null-sink made the sink: PulseAudio's own, or PipeWire's null-audio-sink
// node that pipewire-pulse makes for it (its driver is "PipeWire" for every sink).
bool is_null_sink(const Sink& sink);

// The audio library's name for the server's sample format; nullopt for the formats the ten
// names cannot stand for (A-law, µ-law). 24-bit formats count as 32-bit integer samples.
std::optional<audio_io::SampleFormat> sample_format_of(pa_sample_format_t format);

// PKEY_AudioEndpoint_FormFactor for the sink: from device.form_factor, else from an S/PDIF or
// HDMI port or profile; nullopt when nothing says.
std::optional<std::uint32_t> windows_form_factor(const Sink& sink);

// PKEY_Device_EnumeratorName for the sink, from device.bus in the form Windows gives its
// enumerators ("USB", "BTHENUM", "HDAUDIO"); nullopt without a bus.
std::optional<std::string> windows_enumerator_name(const Sink& sink);

}  // namespace sonaquill::pulse
