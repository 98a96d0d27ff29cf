#include "endpoints/audio_device.h"

#include "common/json_writer.h"

namespace sonaquill {

std::string_view device_type_word(DeviceType type) {
  switch (type) {
    case DeviceType::Bluetooth: return "bluetooth";
    case DeviceType::Usb: return "usb";
    case DeviceType::AuxLine: return "auxline";
    case DeviceType::HdmiDisplayPort: return "hdmidisplayport";
    case DeviceType::Headset: return "headset";
    case DeviceType::Virtual: return "virtual";
    case DeviceType::Unknown: return "unknown";
  }
  return "unknown";
}

std::string_view device_state_word(DeviceState state) {
  switch (state) {
    case DeviceState::Active: return "active";
    case DeviceState::Disabled: return "disabled";
    case DeviceState::Unplugged: return "unplugged";
    case DeviceState::NotPresent: return "notpresent";
  }
  return "active";
}

namespace {

template <typename T, typename Write>
void optional_value(JsonWriter& w, const std::optional<T>& value, Write write) {
  if (value) {
    write(*value);
  } else {
    w.null();
  }
}

}  // namespace

std::string device_list_json(const std::vector<AudioDevice>& devices) {
  JsonWriter w;
  w.begin_array();
  for (const AudioDevice& d : devices) {
    w.begin_object();
    w.key("id").string(d.id);
    w.key("name").string(d.name);
    w.key("device_type").string(device_type_word(d.device_type));
    w.key("is_default").boolean(d.is_default);
    w.key("is_default_comm").boolean(d.is_default_comm);
    w.key("state").string(device_state_word(d.state));
    w.key("is_selected").boolean(d.is_selected);
    w.key("software_volume").f32(d.software_volume);
    w.key("software_mute").boolean(d.software_mute);
    w.key("system_volume");
    optional_value(w, d.system_volume, [&](float v) { w.f32(v); });
    w.key("system_mute");
    optional_value(w, d.system_mute, [&](bool v) { w.boolean(v); });
    w.key("sample_rate");
    optional_value(w, d.sample_rate, [&](std::uint32_t v) { w.u64(v); });
    w.key("channels");
    optional_value(w, d.channels, [&](std::uint16_t v) { w.u64(v); });
    w.key("sync_delay_ms").u64(d.sync_delay_ms);
    w.key("is_active_streaming").boolean(d.is_active_streaming);
    w.key("error_message");
    optional_value(w, d.error_message, [&](const std::string& v) { w.string(v); });
    w.end_object();
  }
  w.end_array();
  return w.take();
}

CommandReply reply_device_list(std::expected<std::vector<AudioDevice>, AudioError> outcome) {
  if (!outcome) return std::unexpected(audio_error_to_reply(std::move(outcome.error())));
  return device_list_json(*outcome);
}

}  // namespace sonaquill
