/*
 * Builds the list of active render endpoints from Windows. It reads the console and communications
 * defaults once, then walks the active-endpoint collection, giving each endpoint whose id can be
 * read a record filled from its property store and volume interface. Endpoints the classification
 * says to hide are hidden system-wide through the policy-config service and dropped from the list.
 * Only a failure to get the enumerator, the collection or its count fails the call; per-endpoint
 * trouble just skips the endpoint or keeps the record's defaults.
 */
#include "endpoints/endpoint_enumeration.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/text.h"
#include "common/windows_error.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_classification.h"

namespace sonaquill {
namespace {

AudioError core_audio_error(std::string_view what, const WindowsError& error) {
  return AudioError{AudioError::CoreAudio, std::string(what) + windows_error_text(error)};
}

// The default endpoint's id for the role; absent when Windows has none or cannot say.
std::optional<std::string> default_endpoint_id(DeviceEnumerator& enumerator, EndpointRole role) {
  auto endpoint = enumerator.default_render_endpoint(role);
  if (!endpoint) return std::nullopt;
  auto id = (*endpoint)->id();
  if (!id) return std::nullopt;
  return std::move(*id);
}

// The friendly name; the interface name only when the friendly name cannot be read at all. A
// value that does not convert reads as empty, and a blank text keeps the default name.
std::string display_name(EndpointPropertyStore& store) {
  auto value = store.read_text(EndpointProperty::FriendlyName);
  // Only a failed read falls back to the interface name. A friendly name that reads but has no
  // converted value stays the choice, and so ends in the default name.
  if (!value) value = store.read_text(EndpointProperty::InterfaceFriendlyName);
  if (value) {
    std::string text = value->value_or(std::string());
    if (!is_blank_text(text)) return text;
  }
  return std::string(kUnknownOutputDeviceName);
}

// Name and type from the property store; the defaults when it cannot be opened.
void describe_endpoint(AudioEndpoint& endpoint, AudioDevice& device) {
  auto store = endpoint.open_property_store();
  if (!store) return;
  device.name = display_name(**store);

  auto form_factor_value = (*store)->read_uint32(EndpointProperty::FormFactor);
  // A form factor that cannot be read becomes 0, and an unreadable enumerator name becomes empty;
  // classification still runs on the name and id.
  std::uint32_t form_factor = form_factor_value ? form_factor_value->value_or(0) : 0;
  auto enumerator_value = (*store)->read_text(EndpointProperty::EnumeratorName);
  std::string enumerator = enumerator_value ? enumerator_value->value_or(std::string()) : std::string();

  // Every input is lower-cased because the classification word lists are lower-case; the record's
  // id itself keeps its case.
  device.device_type = classify_endpoint(lowercase_text(device.name), lowercase_text(device.id),
                                         lowercase_text(enumerator), form_factor);
  // A virtual endpoint whose name lacks "sonaquill" (as contains_lowercase tests it) is shown
  // under the product's speaker name; for example, "CABLE Input" becomes "Sonaquill Virtual
  // Speaker".
  if (device.device_type == DeviceType::Virtual && !contains_lowercase(device.name, "sonaquill")) {
    device.name = kVirtualSpeakerName;
  }
}

void read_endpoint_volume(AudioEndpoint& endpoint, AudioDevice& device) {
  auto volume = endpoint.activate_endpoint_volume();
  if (!volume) return;
  if (auto level = (*volume)->master_volume_scalar()) {
    // Levels outside 0 to 1 are pulled in (1.2 gives 1.0, -0.1 gives 0.0), while NaN is stored as
    // read.
    device.system_volume = std::isnan(*level) ? *level : std::clamp(*level, 0.0f, 1.0f);
  }
  if (auto mute = (*volume)->mute()) device.system_mute = *mute;
}

}  // namespace

std::expected<std::vector<AudioDevice>, AudioError> enumerate_output_devices(CoreAudio& core_audio,
                                                                             PolicyConfigService& policy_config) {
  auto enumerator = core_audio.create_enumerator();
  if (!enumerator)
    return std::unexpected(core_audio_error("Failed to create MMDeviceEnumerator: ", enumerator.error()));

  // The defaults are read once, before the loop, so every record is compared against the same
  // snapshot. A default that cannot be read leaves every matching flag false.
  std::optional<std::string> console_default = default_endpoint_id(**enumerator, EndpointRole::Console);
  std::optional<std::string> communications_default = default_endpoint_id(**enumerator, EndpointRole::Communications);

  auto collection = (*enumerator)->active_render_endpoints();
  if (!collection) return std::unexpected(core_audio_error("Failed to enum audio endpoints: ", collection.error()));
  auto count = (*collection)->count();
  if (!count) return std::unexpected(core_audio_error("Failed to get device count: ", count.error()));

  std::vector<AudioDevice> devices;
  for (std::uint32_t index = 0; index < *count; ++index) {
    auto endpoint = (*collection)->item(index);
    // An endpoint that cannot be fetched, or whose id cannot be read, is skipped rather than
    // failing the call.
    if (!endpoint) continue;
    auto id = (*endpoint)->id();
    if (!id) continue;

    AudioDevice device;
    device.id = std::move(*id);
    device.name = kUnknownOutputDeviceName;
    device.device_type = DeviceType::Unknown;
    describe_endpoint(**endpoint, device);

    // Tested after describe_endpoint, so a renamed virtual endpoint is judged by the name it will
    // be shown under.
    if (should_hide_endpoint(device.name, device.id)) {
      // Left out whether or not Windows agreed to hide it.
      (void)hide_endpoint(policy_config, device.id);
      continue;
    }

    device.is_default = console_default && *console_default == device.id;
    device.is_default_comm = communications_default && *communications_default == device.id;
    read_endpoint_volume(**endpoint, device);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace sonaquill
