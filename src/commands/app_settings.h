#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "common/tone_type.h"

namespace sonaquill {

// The persisted settings record. It enforces no invariant: out-of-range volumes and delays,
// unknown and repeated ids are kept as given; the engine clamps what it applies. Copies are
// deep. The maps keep no member order.
struct AppSettings {
  std::vector<std::string> selected_device_ids;                  // in selection order
  std::unordered_map<std::string, float> device_volumes;         // device id -> volume
  std::unordered_map<std::string, bool> device_mutes;            // device id -> mute
  std::unordered_map<std::string, std::uint32_t> device_delays;  // device id -> ms
  float master_volume = 1.0f;
  bool master_mute = false;
  ToneType tone_type = ToneType::SystemLoopback;
  std::optional<std::uint32_t> buffer_size_frames;  // stored only
  std::string theme = "dark";
  bool auto_reconnect = true;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The fields in declaration order: the member order of both JSON forms and the element order
// of the array form.
enum class AppSettingsField : std::uint8_t {
  SelectedDeviceIds,
  DeviceVolumes,
  DeviceMutes,
  DeviceDelays,
  MasterVolume,
  MasterMute,
  ToneType,
  BufferSizeFrames,
  Theme,
  AutoReconnect,
};

inline constexpr std::array<std::string_view, 10> kAppSettingsFieldNames = {
    "selected_device_ids", "device_volumes", "device_mutes",       "device_delays", "master_volume",
    "master_mute",         "tone_type",      "buffer_size_frames", "theme",         "auto_reconnect",
};

inline std::string_view app_settings_field_name(AppSettingsField field) {
  return kAppSettingsFieldNames[static_cast<std::size_t>(field)];
}

// The field a JSON member name stands for, compared whole and byte for byte; nullopt for a
// member that readers pass over.
std::optional<AppSettingsField> app_settings_field_from_name(std::string_view name);

// An independent deep copy.
AppSettings clone_app_settings(const AppSettings& settings);

// The record's JSON text: Pretty for settings.json, Compact for replies.
std::string settings_json(const AppSettings& settings, JsonStyle style);

}  // namespace sonaquill
