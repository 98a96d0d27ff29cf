#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/hresult.h"

// Endpoint access shaped like the MMDevice API. Every object is owned by its unique_ptr and
// released when it goes; a successful call never hands back a null object (the platform turns
// a null interface into a WindowsError with code 0). Texts are UTF-8: endpoint ids converted
// strictly (an ill-formed id is the empty text), property texts with U+FFFD for ill-formed
// units. Objects may be used from any thread, one thread at a time per object.

namespace sonaquill {

// ERole values.
enum class EndpointRole : std::uint8_t { Console = 0, Multimedia = 1, Communications = 2 };
// EDataFlow values.
enum class DataFlow : std::uint8_t { Render = 0, Capture = 1, All = 2 };

// The property keys the system reads.
enum class EndpointProperty : std::uint8_t {
  FriendlyName,           // PKEY_Device_FriendlyName {A45C254E-DF1C-4EFD-8020-67D146A850E0},14
  InterfaceFriendlyName,  // PKEY_DeviceInterface_FriendlyName {026E516E-B814-414B-83CD-856D6FEF4822},2
  FormFactor,             // PKEY_AudioEndpoint_FormFactor {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},0
  EnumeratorName,         // PKEY_Device_EnumeratorName {A45C254E-DF1C-4EFD-8020-67D146A850E0},24
};

// EndpointFormFactor values the classification looks at.
inline constexpr std::uint32_t kFormFactorSpeakers = 1;
inline constexpr std::uint32_t kFormFactorLineLevel = 2;
inline constexpr std::uint32_t kFormFactorHeadphones = 3;
inline constexpr std::uint32_t kFormFactorHeadset = 5;
inline constexpr std::uint32_t kFormFactorSpdif = 8;

// A property key as Windows passes it to a notification: format id text and property id.
struct PropertyKey {
  std::string_view format_id;
  std::uint32_t property_id = 0;
};

// IPropertyStore opened for reading. The outer error is GetValue's failure; nullopt means
// GetValue succeeded but the value did not convert (PropVariantToBSTR / PropVariantToUInt32).
class EndpointPropertyStore {
 public:
  virtual ~EndpointPropertyStore() = default;
  virtual WinResult<std::optional<std::string>> read_text(EndpointProperty key) = 0;
  virtual WinResult<std::optional<std::uint32_t>> read_uint32(EndpointProperty key) = 0;
};

// IAudioEndpointVolume.
class EndpointVolume {
 public:
  virtual ~EndpointVolume() = default;
  // GetMasterVolumeLevelScalar, unchanged (may lie outside 0..1 or be NaN).
  virtual WinResult<float> master_volume_scalar() = 0;
  virtual WinResult<bool> mute() = 0;
};

// IMMDevice.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual WinResult<std::string> id() = 0;
  virtual WinResult<std::unique_ptr<EndpointPropertyStore>> open_property_store() = 0;
  virtual WinResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() = 0;
};

// IMMDeviceCollection.
class EndpointCollection {
 public:
  virtual ~EndpointCollection() = default;
  virtual WinResult<std::uint32_t> count() = 0;
  virtual WinResult<std::unique_ptr<AudioEndpoint>> item(std::uint32_t index) = 0;
};

// IMMNotificationClient without COM: the platform adapter wraps it, answers S_OK for every
// notification and owns the COM identity and reference count. Called on a thread of Windows'
// own, at any time; implementations must not block and must not throw.
class EndpointNotificationClient {
 public:
  virtual ~EndpointNotificationClient() = default;
  virtual void on_device_state_changed(std::string_view endpoint_id, std::uint32_t new_state) noexcept = 0;
  virtual void on_device_added(std::string_view endpoint_id) noexcept = 0;
  virtual void on_device_removed(std::string_view endpoint_id) noexcept = 0;
  virtual void on_default_device_changed(DataFlow flow, EndpointRole role,
                                         std::string_view default_endpoint_id) noexcept = 0;
  virtual void on_property_value_changed(std::string_view endpoint_id, PropertyKey key) noexcept = 0;
};

// IMMDeviceEnumerator.
class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // GetDefaultAudioEndpoint(eRender, role).
  virtual WinResult<std::unique_ptr<AudioEndpoint>> default_render_endpoint(EndpointRole role) = 0;
  // EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE), in Windows' order.
  virtual WinResult<std::unique_ptr<EndpointCollection>> active_render_endpoints() = 0;
  // RegisterEndpointNotificationCallback. The registration shares ownership of the client and
  // lasts as long as this enumerator.
  virtual WinResult<void> register_endpoint_notification_callback(
      std::shared_ptr<EndpointNotificationClient> client) = 0;
};

// The core-audio port.
class CoreAudio {
 public:
  virtual ~CoreAudio() = default;
  // Joins the multithreaded apartment (result ignored, never left), then creates the
  // MMDeviceEnumerator.
  virtual WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() = 0;
};

}  // namespace sonaquill
