/*
 * Rebuilds AppSettings from a parsed JSON object or array through one field dispatch,
 * read_app_settings_field. Each field reader builds its value in a local and assigns it only on
 * success, so a rejected value leaves that field of the target as it was. The whole-record reader
 * starts from default settings, reads fields in the order the form gives them, and returns the
 * first error met. It then checks that every required field appeared.
 */
#include "commands/app_settings_reader.h"

#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "common/json_read_error.h"

namespace sonaquill {
namespace {

// These are the texts that follow "expected" in the errors: the wrong-type text, the short-array
// text and the long-array text.
constexpr std::string_view kStructName = "struct AppSettings";
constexpr std::string_view kStructLength = "struct AppSettings with 10 elements";
constexpr std::string_view kTooLong = "fewer elements in array";

// Writes `target` only when `value` holds a result; on error it returns the error text and leaves
// `target` untouched.
template <typename T>
std::expected<void, std::string> assign(T& target, std::expected<T, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// Replaces the whole map rather than merging into it; the first entry that fails to read aborts
// the read and keeps the old map. JSON object keys are already unique, so each key is inserted
// once.
template <typename T, typename Read>
std::expected<void, std::string> read_map(std::unordered_map<std::string, T>& target, const nlohmann::json& value,
                                          Read read) {
  if (!value.is_object()) return std::unexpected(json_invalid_type(value, json_kind::kMap));
  std::unordered_map<std::string, T> map;
  map.reserve(value.size());
  for (const auto& [id, entry] : value.get_ref<const nlohmann::json::object_t&>()) {
    auto read_value = read(entry);
    if (!read_value) return std::unexpected(std::move(read_value.error()));
    map.insert_or_assign(id, *read_value);
  }
  target = std::move(map);
  return {};
}

// Like read_map, this swaps in a complete new list or nothing; repeated ids in the array are kept
// as given.
std::expected<void, std::string> read_id_list(std::vector<std::string>& target, const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(json_invalid_type(value, json_kind::kSequence));
  std::vector<std::string> ids;
  ids.reserve(value.size());
  for (const nlohmann::json& element : value) {
    auto id = read_json_string(element);
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(std::move(*id));
  }
  target = std::move(ids);
  return {};
}

}  // namespace

std::expected<void, std::string> read_app_settings_field(AppSettingsField field, const nlohmann::json& value,
                                                         AppSettings& s) {
  switch (field) {
    case AppSettingsField::SelectedDeviceIds: return read_id_list(s.selected_device_ids, value);
    case AppSettingsField::DeviceVolumes: return read_map(s.device_volumes, value, read_json_f32);
    case AppSettingsField::DeviceMutes: return read_map(s.device_mutes, value, read_json_bool);
    case AppSettingsField::DeviceDelays: return read_map(s.device_delays, value, read_json_u32);
    case AppSettingsField::MasterVolume: return assign(s.master_volume, read_json_f32(value));
    case AppSettingsField::MasterMute: return assign(s.master_mute, read_json_bool(value));
    case AppSettingsField::ToneType: return assign(s.tone_type, tone_type_from_value(value));
    case AppSettingsField::BufferSizeFrames: {
      // A JSON null clears the stored size instead of being read as a number.
      if (value.is_null()) {
        s.buffer_size_frames.reset();
        return {};
      }
      auto frames = read_json_u32(value);
      if (!frames) return std::unexpected(std::move(frames.error()));
      s.buffer_size_frames = *frames;
      return {};
    }
    case AppSettingsField::Theme: return assign(s.theme, read_json_string(value));
    case AppSettingsField::AutoReconnect: return assign(s.auto_reconnect, read_json_bool(value));
  }
  // Reached only for a code outside the enum, and it changes nothing.
  return {};
}

std::expected<AppSettings, std::string> app_settings_from_value(const nlohmann::json& value) {
  AppSettings settings;
  if (value.is_object()) {
    // Marks which fields appeared, indexed by field code, so absence can be checked after every
    // member has been read.
    std::array<bool, kAppSettingsFieldNames.size()> present{};
    // json's objects are std::maps keyed by std::string, whose < compares bytes as unsigned
    // char: iteration is in ascending byte order of the names.
    for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
      std::optional<AppSettingsField> field = app_settings_field_from_name(name);
      // Unknown names are skipped without their values being examined, so junk under an unknown
      // name causes no error.
      if (!field) continue;
      if (auto read = read_app_settings_field(*field, member, settings); !read) {
        return std::unexpected(std::move(read.error()));
      }
      present[static_cast<std::size_t>(*field)] = true;
    }
    for (std::size_t i = 0; i < present.size(); ++i) {
      auto field = static_cast<AppSettingsField>(i);
      // Value errors come before absence errors, and absence is reported in field order; for
      // example, an object lacking both "theme" and "device_mutes" reports device_mutes. Only
      // buffer_size_frames may be absent, and it then keeps its nullopt default.
      if (!present[i] && field != AppSettingsField::BufferSizeFrames) {
        return std::unexpected(json_missing_field(app_settings_field_name(field)));
      }
    }
    return settings;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < kAppSettingsFieldNames.size(); ++i) {
      // Fields are read before the length is known to be short. For example, a seven-element array
      // with a bad fourth element reports the device_delays read error, not the length.
      if (i >= value.size()) return std::unexpected(json_invalid_length(value.size(), kStructLength));
      if (auto read = read_app_settings_field(static_cast<AppSettingsField>(i), value[i], settings); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    // Extra elements are detected only after all ten fields read successfully, so a bad value
    // among the first ten takes precedence over the length error.
    if (value.size() > kAppSettingsFieldNames.size()) {
      return std::unexpected(json_invalid_length(value.size(), kTooLong));
    }
    return settings;
  }
  return std::unexpected(json_invalid_type(value, kStructName));
}

}  // namespace sonaquill
