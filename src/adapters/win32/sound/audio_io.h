#pragma once

#include <windows.h>
#include <audioclient.h>

#include <expected>
#include <functional>

#include "adapters/win32/system/com.h"
#include "platform/audio_io.h"

namespace sonaquill::win32 {

// The audio device I/O port on WASAPI in shared mode. A device's key is its endpoint id. Each
// operation joins the multithreaded apartment on the calling thread (result ignored) and asks
// Windows afresh; nothing is kept between calls, so any thread may call at any time. Streams
// are event-driven, each on a thread of its own (WasapiStream), with the buffer sizes that
// audio_io.cpp chooses.
class WasapiAudioIo final : public AudioIo {
 public:
  // A device's audio client, not yet initialised, or the failure of getting it
  // (AUDCLNT_E_DEVICE_INVALIDATED or HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the device is not
  // there). Called on the thread of the port's operation.
  using ClientSource = std::function<std::expected<ComPtr<IAudioClient>, HRESULT>(const audio_io::Device&)>;

  // Clients activated on the device's endpoint.
  WasapiAudioIo();
  // Clients from `source` for the mix format and the streams (tests give stand-ins); listing
  // devices and names still asks Windows.
  explicit WasapiAudioIo(ClientSource source);

  std::expected<std::vector<audio_io::Device>, audio_io::BackendError> output_devices() override;
  std::expected<std::string, audio_io::BackendError> device_name(const audio_io::Device& device) override;
  std::optional<audio_io::Device> default_output_device() override;
  std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> default_output_config(
      const audio_io::Device& device) override;
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_output_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
      audio_io::ErrorCallback error) override;
  // Loopback capture of a render endpoint (AUDCLNT_STREAMFLAGS_LOOPBACK).
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_loopback_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
      audio_io::ErrorCallback error) override;

  // The same input stream on a capture endpoint (no loopback): what wine offers in place of
  // loopback, where a sink's monitor is a capture endpoint of its own.
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_capture_stream(
      const audio_io::Device& capture_device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
      audio_io::ErrorCallback error);

 private:
  ClientSource client_source_;
};

}  // namespace sonaquill::win32
