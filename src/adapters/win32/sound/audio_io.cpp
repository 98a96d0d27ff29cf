#include "adapters/win32/sound/audio_io.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propvarutil.h>

#include <algorithm>

#include "adapters/win32/sound/audio_stream.h"
#include "adapters/win32/sound/property_keys.h"
#include "adapters/win32/sound/wave_format.h"
#include "adapters/win32/system/com.h"
#include "adapters/win32/system/wide_text.h"
#include "common/windows_error.h"

namespace sonaquill::win32 {
namespace {

using audio_io::BackendError;
using audio_io::BuildStreamError;
using audio_io::DefaultConfigError;

// The Windows error text of a failed call, as the library's backend descriptions read.
std::string description(HRESULT result) { return windows_error_text(windows_error(result)); }

std::expected<ComPtr<IMMDeviceEnumerator>, HRESULT> create_enumerator() {
  join_multithreaded_apartment();
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    enumerator.put_void());
  if (FAILED(result)) return std::unexpected(result);
  if (!enumerator) return std::unexpected(E_POINTER);
  return enumerator;
}

// Windows answers an id it does not know with E_NOTFOUND, wine with E_INVALIDARG: either way
// the device is not there (any more).
constexpr HRESULT kEndpointNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The endpoint of a device key; kEndpointNotFound when there is none.
std::expected<ComPtr<IMMDevice>, HRESULT> endpoint(const audio_io::Device& device) {
  auto enumerator = create_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  ComPtr<IMMDevice> found;
  HRESULT result = (*enumerator)->GetDevice(to_wide(device.key).c_str(), found.put());
  if (FAILED(result) || !found) return std::unexpected(kEndpointNotFound);
  return found;
}

std::optional<std::string> endpoint_key(IMMDevice& device) {
  CoTaskText id;
  if (FAILED(device.GetId(id.put())) || id.get() == nullptr) return std::nullopt;
  return to_utf8_strict(id.get());
}

// A device that went away or was disabled, as the library's errors name it.
bool device_gone(HRESULT result) { return result == AUDCLNT_E_DEVICE_INVALIDATED || result == kEndpointNotFound; }

// The mix format, freed when it goes.
class MixFormat {
 public:
  MixFormat() = default;
  MixFormat(const MixFormat&) = delete;
  MixFormat& operator=(const MixFormat&) = delete;
  ~MixFormat() { CoTaskMemFree(format_); }
  WAVEFORMATEX** put() { return &format_; }
  const WAVEFORMATEX* get() const { return format_; }

 private:
  WAVEFORMATEX* format_ = nullptr;
};

BuildStreamError build_error(HRESULT result) {
  if (device_gone(result)) return BuildStreamError{BuildStreamError::DeviceNotAvailable, {}};
  if (result == AUDCLNT_E_UNSUPPORTED_FORMAT) return BuildStreamError{BuildStreamError::StreamConfigNotSupported, {}};
  if (result == E_INVALIDARG) return BuildStreamError{BuildStreamError::InvalidArgument, {}};
  return BuildStreamError{BuildStreamError::BackendSpecific, description(result)};
}

// The activated client of a device's endpoint; the device must be active.
std::expected<ComPtr<IAudioClient>, HRESULT> activate_on_endpoint(const audio_io::Device& device) {
  auto found = endpoint(device);
  if (!found) return std::unexpected(found.error());
  DWORD state = 0;
  if (HRESULT result = (*found)->GetState(&state); FAILED(result)) return std::unexpected(result);
  if (state != DEVICE_STATE_ACTIVE) return std::unexpected(AUDCLNT_E_DEVICE_INVALIDATED);
  ComPtr<IAudioClient> client;
  HRESULT result = (*found)->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(result)) return std::unexpected(result);
  if (!client) return std::unexpected(E_POINTER);
  return client;
}

enum class Direction : std::uint8_t { Render, Loopback, Capture };

// Buffer sizes in 100 ns units (REFERENCE_TIME). A render stream asks for a 100 ms buffer and
// keeps 50 ms of it queued, topped up at every device period (10 ms on most systems and under
// wine): its sound is 50 ms late, and its thread may wake 40 ms late before a gap is heard.
// Windows wakes an MMCSS audio thread within a millisecond or two, so that covers a loaded
// machine many times over; the minimal 30 ms buffer of before left too little for a thread
// without that class (under wine, at load 30-40 on 8 cores, wake-ups came up to 75 ms apart).
// More would add latency to every output for stalls that only a machine without MMCSS sees.
// The buffer is twice the target so that the target fits in it with room to spare; what is
// not queued adds no latency. A capture buffer holds only what the thread has not taken yet,
// so 200 ms add no latency and let the thread be that late before packets are lost.
constexpr REFERENCE_TIME kRenderBufferHns = 1'000'000;
constexpr REFERENCE_TIME kRenderTargetHns = 500'000;
constexpr REFERENCE_TIME kCaptureBufferHns = 2'000'000;
constexpr REFERENCE_TIME kFallbackPeriodHns = 100'000;  // when the client names no device period

std::uint32_t frames_of(REFERENCE_TIME hns, std::uint32_t rate) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hns) * rate + 9'999'999) / 10'000'000);
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> build_stream(
    const WasapiAudioIo::ClientSource& source, const audio_io::Device& device, audio_io::StreamConfig config,
    audio_io::SampleFormat sample, Direction direction, WasapiStream::DataCallback data,
    audio_io::ErrorCallback error) {
  auto activated = source(device);
  if (!activated) return std::unexpected(build_error(activated.error()));
  ComPtr<IAudioClient> client = *std::move(activated);
  if (!client) return std::unexpected(build_error(E_POINTER));

  MixFormat mix;
  HRESULT result = client->GetMixFormat(mix.put());
  if (FAILED(result)) return std::unexpected(build_error(result));
  if (mix.get() == nullptr) return std::unexpected(build_error(E_POINTER));
  DWORD mask = mix.get()->nChannels == config.channels ? channel_mask_of(*mix.get()) : 0;
  WAVEFORMATEXTENSIBLE format = stream_format(config, sample, mask);

  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  if (direction == Direction::Loopback) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
  const REFERENCE_TIME duration = direction == Direction::Render ? kRenderBufferHns : kCaptureBufferHns;
  result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &format.Format, nullptr);
  if (FAILED(result)) return std::unexpected(build_error(result));

  REFERENCE_TIME period_hns = 0;
  REFERENCE_TIME minimum_period_hns = 0;
  if (FAILED(client->GetDevicePeriod(&period_hns, &minimum_period_hns)) || period_hns <= 0) {
    period_hns = kFallbackPeriodHns;
  }

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return std::unexpected(build_error(HRESULT_FROM_WIN32(GetLastError())));
  auto close_event_on_failure = [event](HRESULT failure) {
    CloseHandle(event);
    return std::unexpected(build_error(failure));
  };
  if (result = client->SetEventHandle(event); FAILED(result)) return close_event_on_failure(result);
  WasapiStreamFrames frames;
  if (result = client->GetBufferSize(&frames.buffer); FAILED(result)) return close_event_on_failure(result);
  if (frames.buffer == 0) return close_event_on_failure(E_UNEXPECTED);
  // A device whose period or buffer is longer than asked for gets a target that fits them.
  frames.period = std::clamp(frames_of(period_hns, config.sample_rate), 1u, frames.buffer);
  frames.target = std::clamp(frames_of(kRenderTargetHns, config.sample_rate), frames.period, frames.buffer);

  ComPtr<IUnknown> service;
  const IID& service_id = direction == Direction::Render ? __uuidof(IAudioRenderClient) : __uuidof(IAudioCaptureClient);
  result = client->GetService(service_id, service.put_void());
  if (FAILED(result)) return close_event_on_failure(result);
  if (!service) return close_event_on_failure(E_POINTER);

  return std::make_unique<WasapiStream>(std::move(client), std::move(service), event, frames, config.channels,
                                        std::move(data), std::move(error));
}

template <class F32, class I16, class Variant>
std::pair<audio_io::SampleFormat, WasapiStream::DataCallback> stream_callback(Variant data) {
  if (auto* f32 = std::get_if<F32>(&data)) return {audio_io::SampleFormat::F32, std::move(*f32)};
  return {audio_io::SampleFormat::I16, std::move(std::get<I16>(data))};
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> build_input(
    const WasapiAudioIo::ClientSource& source, const audio_io::Device& device, audio_io::StreamConfig config,
    audio_io::InputDataCallback data, audio_io::ErrorCallback error, Direction direction) {
  auto [sample, callback] = stream_callback<audio_io::InputCallbackF32, audio_io::InputCallbackI16>(std::move(data));
  return build_stream(source, device, config, sample, direction, std::move(callback), std::move(error));
}

}  // namespace

WasapiAudioIo::WasapiAudioIo() : client_source_(activate_on_endpoint) {}

WasapiAudioIo::WasapiAudioIo(ClientSource source) : client_source_(std::move(source)) {}

std::expected<std::vector<audio_io::Device>, BackendError> WasapiAudioIo::output_devices() {
  auto enumerator = create_enumerator();
  if (!enumerator) return std::unexpected(BackendError{description(enumerator.error())});
  ComPtr<IMMDeviceCollection> collection;
  HRESULT result = (*enumerator)->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(result)) return std::unexpected(BackendError{description(result)});
  UINT count = 0;
  if (result = collection->GetCount(&count); FAILED(result)) return std::unexpected(BackendError{description(result)});
  std::vector<audio_io::Device> devices;
  devices.reserve(count);
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IMMDevice> device;
    if (FAILED(collection->Item(index, device.put())) || !device) continue;  // gone since the count
    if (auto key = endpoint_key(*device.get())) devices.push_back(audio_io::Device{std::move(*key)});
  }
  return devices;
}

std::expected<std::string, BackendError> WasapiAudioIo::device_name(const audio_io::Device& device) {
  auto found = endpoint(device);
  if (!found) return std::unexpected(BackendError{description(found.error())});
  ComPtr<IPropertyStore> store;
  HRESULT result = (*found)->OpenPropertyStore(STGM_READ, store.put());
  if (FAILED(result)) return std::unexpected(BackendError{description(result)});
  PROPVARIANT value;
  PropVariantInit(&value);
  result = store->GetValue(kDeviceFriendlyName, &value);
  if (FAILED(result)) return std::unexpected(BackendError{description(result)});
  std::string name;
  if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    name = to_utf8_lossy(value.pwszVal);
  } else {
    result = E_UNEXPECTED;
  }
  PropVariantClear(&value);
  if (FAILED(result)) return std::unexpected(BackendError{"the endpoint has no friendly name"});
  return name;
}

std::optional<audio_io::Device> WasapiAudioIo::default_output_device() {
  auto enumerator = create_enumerator();
  if (!enumerator) return std::nullopt;
  ComPtr<IMMDevice> device;
  if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, device.put())) || !device) return std::nullopt;
  auto key = endpoint_key(*device.get());
  if (!key) return std::nullopt;
  return audio_io::Device{std::move(*key)};
}

std::expected<audio_io::DeviceConfig, DefaultConfigError> WasapiAudioIo::default_output_config(
    const audio_io::Device& device) {
  auto config_error = [](HRESULT result) {
    if (device_gone(result)) return std::unexpected(DefaultConfigError{DefaultConfigError::DeviceNotAvailable, {}});
    return std::unexpected(DefaultConfigError{DefaultConfigError::BackendSpecific, description(result)});
  };
  auto activated = client_source_(device);
  if (!activated) return config_error(activated.error());
  ComPtr<IAudioClient> client = *std::move(activated);
  if (!client) return config_error(E_POINTER);
  MixFormat mix;
  if (HRESULT result = client->GetMixFormat(mix.put()); FAILED(result)) return config_error(result);
  if (mix.get() == nullptr) return config_error(E_POINTER);
  return device_config_from_format(*mix.get());
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> WasapiAudioIo::build_output_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
    audio_io::ErrorCallback error) {
  auto [sample, callback] = stream_callback<audio_io::OutputCallbackF32, audio_io::OutputCallbackI16>(std::move(data));
  return build_stream(client_source_, device, config, sample, Direction::Render, std::move(callback), std::move(error));
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> WasapiAudioIo::build_loopback_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
    audio_io::ErrorCallback error) {
  return build_input(client_source_, device, config, std::move(data), std::move(error), Direction::Loopback);
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> WasapiAudioIo::build_capture_stream(
    const audio_io::Device& capture_device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
    audio_io::ErrorCallback error) {
  return build_input(client_source_, capture_device, config, std::move(data), std::move(error), Direction::Capture);
}

}  // namespace sonaquill::win32
