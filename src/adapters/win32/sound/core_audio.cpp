/*
 * Wraps the MMDevice enumerator, its endpoints, endpoint collections, property stores and endpoint
 * volumes behind the platform's core-audio interfaces. create_enumerator makes the enumerator. The
 * enumerator hands out endpoints and collections, and an endpoint hands out its property store and
 * volume, each as a unique_ptr owning one COM interface that its ComPtr releases when the object
 * goes. Each overriding method first joins the multithreaded apartment, then makes its COM call
 * and turns a failed HRESULT into a WindowsError. A success that hands back no interface becomes
 * null_interface_error instead.
 */
#include "adapters/win32/sound/core_audio.h"

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <propvarutil.h>

#include <vector>

#include "adapters/win32/sound/endpoint_notification_object.h"
#include "adapters/win32/sound/property_keys.h"
#include "adapters/win32/system/com.h"
#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {
namespace {

// Folds the two ways an out-parameter call can fail into one result: a failed HRESULT gives its
// WindowsError, and a success that left `object` null gives null_interface_error, so callers only
// need to test the expected.
template <class T>
WinResult<ComPtr<T>> checked(HRESULT result, ComPtr<T> object) {
  if (FAILED(result)) return std::unexpected(windows_error(result));
  if (!object) return std::unexpected(null_interface_error());
  return object;
}

// A PROPVARIANT that is cleared when it goes.
class PropertyValue {
 public:
  // PropVariantInit puts the value in its empty state, so the destructor's PropVariantClear has a
  // valid value to clear even when GetValue never filled it.
  PropertyValue() { PropVariantInit(&value_); }
  // Copying is deleted so that one PROPVARIANT is cleared only once.
  PropertyValue(const PropertyValue&) = delete;
  PropertyValue& operator=(const PropertyValue&) = delete;
  ~PropertyValue() { PropVariantClear(&value_); }
  PROPVARIANT* put() { return &value_; }
  const PROPVARIANT& get() const { return value_; }

 private:
  PROPVARIANT value_;
};

class MmPropertyStore final : public EndpointPropertyStore {
 public:
  explicit MmPropertyStore(ComPtr<IPropertyStore> store) : store_(std::move(store)) {}

  // Besides a failed GetValue, three outcomes are possible. A value PropVariantToStringAlloc can't
  // convert gives an empty optional, and a conversion that hands back no text gives an empty
  // string. Any other text is converted to UTF-8 lossily, so an ill-formed UTF-16 text still
  // yields a string.
  WinResult<std::optional<std::string>> read_text(EndpointProperty key) override {
    join_multithreaded_apartment();
    PropertyValue value;
    HRESULT result = store_->GetValue(property_key(key), value.put());
    if (FAILED(result)) return std::unexpected(windows_error(result));
    // PropVariantToStringAlloc converts as PropVariantToBSTR does (which wine leaves
    // unimplemented) and hands back a text that CoTaskMemFree frees.
    CoTaskText text;
    if (FAILED(PropVariantToStringAlloc(value.get(), text.put()))) return std::optional<std::string>();
    if (text.get() == nullptr) return std::optional<std::string>(std::string());
    return std::optional<std::string>(to_utf8_lossy(text.get()));
  }

  // A failed GetValue is an error, but a value PropVariantToUInt32 can't convert is an empty
  // optional. Callers can therefore tell a value of another type from a failing store.
  WinResult<std::optional<std::uint32_t>> read_uint32(EndpointProperty key) override {
    join_multithreaded_apartment();
    PropertyValue value;
    HRESULT result = store_->GetValue(property_key(key), value.put());
    if (FAILED(result)) return std::unexpected(windows_error(result));
    ULONG number = 0;
    if (FAILED(PropVariantToUInt32(value.get(), &number))) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(number);
  }

 private:
  ComPtr<IPropertyStore> store_;
};

class MmEndpointVolume final : public EndpointVolume {
 public:
  explicit MmEndpointVolume(ComPtr<IAudioEndpointVolume> volume) : volume_(std::move(volume)) {}

  WinResult<float> master_volume_scalar() override {
    join_multithreaded_apartment();
    float level = 0;
    HRESULT result = volume_->GetMasterVolumeLevelScalar(&level);
    if (FAILED(result)) return std::unexpected(windows_error(result));
    return level;
  }

  WinResult<bool> mute() override {
    join_multithreaded_apartment();
    BOOL muted = FALSE;
    HRESULT result = volume_->GetMute(&muted);
    if (FAILED(result)) return std::unexpected(windows_error(result));
    // Any nonzero BOOL counts as muted, not only TRUE.
    return muted != FALSE;
  }

 private:
  ComPtr<IAudioEndpointVolume> volume_;
};

class MmEndpoint final : public AudioEndpoint {
 public:
  explicit MmEndpoint(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

  // Unlike read_text, the id is converted strictly: an ill-formed UTF-16 id becomes the empty
  // string. A success that leaves a null text is reported as null_interface_error.
  WinResult<std::string> id() override {
    join_multithreaded_apartment();
    CoTaskText text;
    HRESULT result = device_->GetId(text.put());
    if (FAILED(result)) return std::unexpected(windows_error(result));
    if (text.get() == nullptr) return std::unexpected(null_interface_error());
    return to_utf8_strict(text.get()).value_or(std::string());
  }

  WinResult<std::unique_ptr<EndpointPropertyStore>> open_property_store() override {
    join_multithreaded_apartment();
    ComPtr<IPropertyStore> store;
    // STGM_READ opens the store read-only, which is all MmPropertyStore needs since it only reads.
    HRESULT result = device_->OpenPropertyStore(STGM_READ, store.put());
    auto opened = checked(result, std::move(store));
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<MmPropertyStore>(std::move(*opened));
  }

  WinResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
    join_multithreaded_apartment();
    ComPtr<IAudioEndpointVolume> volume;
    // Activate is asked for IAudioEndpointVolume by its interface id, and checked rejects a
    // success that still left the pointer null.
    HRESULT result = device_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.put_void());
    auto activated = checked(result, std::move(volume));
    if (!activated) return std::unexpected(activated.error());
    return std::make_unique<MmEndpointVolume>(std::move(*activated));
  }

 private:
  ComPtr<IMMDevice> device_;
};

class MmEndpointCollection final : public EndpointCollection {
 public:
  explicit MmEndpointCollection(ComPtr<IMMDeviceCollection> collection) : collection_(std::move(collection)) {}

  WinResult<std::uint32_t> count() override {
    join_multithreaded_apartment();
    UINT count = 0;
    HRESULT result = collection_->GetCount(&count);
    if (FAILED(result)) return std::unexpected(windows_error(result));
    return count;
  }

  // `index` is passed to Item as is, so a bad index is reported as whatever HRESULT Item fails
  // with.
  WinResult<std::unique_ptr<AudioEndpoint>> item(std::uint32_t index) override {
    join_multithreaded_apartment();
    ComPtr<IMMDevice> device;
    HRESULT result = collection_->Item(index, device.put());
    auto found = checked(result, std::move(device));
    if (!found) return std::unexpected(found.error());
    return std::make_unique<MmEndpoint>(std::move(*found));
  }

 private:
  ComPtr<IMMDeviceCollection> collection_;
};

class MmDeviceEnumerator final : public DeviceEnumerator {
 public:
  explicit MmDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator) : enumerator_(std::move(enumerator)) {}

  // Each registered object is unregistered first, so the enumerator stops calling it, and then the
  // reference from create_endpoint_notification_object is released. A failed unregistration still
  // releases that reference.
  ~MmDeviceEnumerator() override {
    join_multithreaded_apartment();
    for (IMMNotificationClient* client : registered_) {
      (void)enumerator_->UnregisterEndpointNotificationCallback(client);  // nothing to do if it fails
      client->Release();
    }
  }

  WinResult<std::unique_ptr<AudioEndpoint>> default_render_endpoint(EndpointRole role) override {
    join_multithreaded_apartment();
    ComPtr<IMMDevice> device;
    // The cast passes EndpointRole's numeric value as the ERole, so the two enums' values must
    // match.
    HRESULT result = enumerator_->GetDefaultAudioEndpoint(eRender, static_cast<ERole>(role), device.put());
    auto found = checked(result, std::move(device));
    if (!found) return std::unexpected(found.error());
    return std::make_unique<MmEndpoint>(std::move(*found));
  }

  WinResult<std::unique_ptr<EndpointCollection>> active_render_endpoints() override {
    join_multithreaded_apartment();
    ComPtr<IMMDeviceCollection> collection;
    // Only endpoints in DEVICE_STATE_ACTIVE are listed, and endpoints in any other state are left
    // out.
    HRESULT result = enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put());
    auto found = checked(result, std::move(collection));
    if (!found) return std::unexpected(found.error());
    return std::make_unique<MmEndpointCollection>(std::move(*found));
  }

  WinResult<void> register_endpoint_notification_callback(std::shared_ptr<EndpointNotificationClient> client) override {
    join_multithreaded_apartment();
    // The object starts with a count of 1, which registered_ keeps on success. On failure the
    // error is taken first, then Release drops that count to zero and frees the object along with
    // its share of the client.
    IMMNotificationClient* object = create_endpoint_notification_object(std::move(client));
    HRESULT result = enumerator_->RegisterEndpointNotificationCallback(object);
    if (FAILED(result)) {
      WindowsError error = windows_error(result);
      object->Release();
      return std::unexpected(std::move(error));
    }
    registered_.push_back(object);
    return {};
  }

 private:
  ComPtr<IMMDeviceEnumerator> enumerator_;
  std::vector<IMMNotificationClient*> registered_;  // one reference each
};

}  // namespace

WinResult<std::unique_ptr<DeviceEnumerator>> MmDeviceCoreAudio::create_enumerator() {
  join_multithreaded_apartment();
  ComPtr<IMMDeviceEnumerator> enumerator;
  // CLSCTX_ALL lets the enumerator be created in any context, and it is asked straight for
  // IMMDeviceEnumerator.
  HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    enumerator.put_void());
  auto created = checked(result, std::move(enumerator));
  if (!created) return std::unexpected(created.error());
  return std::make_unique<MmDeviceEnumerator>(std::move(*created));
}

}  // namespace sonaquill::win32
