#pragma once

#include "adapters/linux/sound/pulse_connection.h"
#include "adapters/linux/sound/stream_loop.h"
#include "platform/audio_io.h"

namespace sonaquill::pulse {

// The audio device I/O library on the sound server: a device is a sink (its key is the sink's
// name, its name the sink's description), listed in the server's order without the sinks
// whose port says nothing is plugged in; its default config is the sink's sample spec; a
// loopback capture records the sink's monitor. All streams share one connection and thread
// (StreamLoop). Any thread except an audio callback.
class PulseAudioIo final : public AudioIo {
 public:
  explicit PulseAudioIo(Connection& connection) : connection_(connection), loop_(connection.server()) {}

  std::expected<std::vector<audio_io::Device>, audio_io::BackendError> output_devices() override;
  std::expected<std::string, audio_io::BackendError> device_name(const audio_io::Device& device) override;
  std::optional<audio_io::Device> default_output_device() override;
  std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> default_output_config(
      const audio_io::Device& device) override;
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_output_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
      audio_io::ErrorCallback error) override;
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_loopback_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
      audio_io::ErrorCallback error) override;

 private:
  Connection& connection_;
  SharedStreamLoop loop_;
};

}  // namespace sonaquill::pulse
