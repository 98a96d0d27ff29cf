/*
 * Maps member names to field codes and writes a settings record as JSON. Member names come from
 * the shared name table, so the writer, the reader and update_settings all use the same spellings
 * and the same field order.
 */
#include "commands/app_settings.h"

namespace sonaquill {

// A linear scan over the ten names, where the index found is the enum value because the table
// follows declaration order; for example, "tone_type" sits at index 6 and gives
// AppSettingsField::ToneType.
std::optional<AppSettingsField> app_settings_field_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kAppSettingsFieldNames.size(); ++i) {
    if (kAppSettingsFieldNames[i] == name) return static_cast<AppSettingsField>(i);
  }
  return std::nullopt;
}

AppSettings clone_app_settings(const AppSettings& settings) { return settings; }

std::string settings_json(const AppSettings& s, JsonStyle style) {
  using enum AppSettingsField;
  JsonWriter w(style);
  w.begin_object();

  w.key(app_settings_field_name(SelectedDeviceIds)).begin_array();
  for (const std::string& id : s.selected_device_ids) w.string(id);
  w.end_array();

  w.key(app_settings_field_name(DeviceVolumes)).begin_object();
  // These three objects list their members in whatever order the unordered_map iterates, not in
  // the order they were inserted.
  for (const auto& [id, volume] : s.device_volumes) w.key(id).f32(volume);
  w.end_object();

  w.key(app_settings_field_name(DeviceMutes)).begin_object();
  for (const auto& [id, mute] : s.device_mutes) w.key(id).boolean(mute);
  w.end_object();

  w.key(app_settings_field_name(DeviceDelays)).begin_object();
  for (const auto& [id, delay] : s.device_delays) w.key(id).u64(delay);
  w.end_object();

  w.key(app_settings_field_name(MasterVolume)).f32(s.master_volume);
  w.key(app_settings_field_name(MasterMute)).boolean(s.master_mute);
  w.key(app_settings_field_name(ToneType));
  write_tone_type_field(w, s.tone_type);
  w.key(app_settings_field_name(BufferSizeFrames));
  // An unset buffer size is written as null, which the reader turns back into nullopt, so the
  // optional survives a round trip.
  if (s.buffer_size_frames) {
    w.u64(*s.buffer_size_frames);
  } else {
    w.null();
  }
  w.key(app_settings_field_name(Theme)).string(s.theme);
  w.key(app_settings_field_name(AutoReconnect)).boolean(s.auto_reconnect);

  w.end_object();
  return w.take();
}

}  // namespace sonaquill
