/*
 * Answers every device query from a fresh snapshot of the sound server, so each result reflects
 * the server at the moment of the call, and builds streams on the shared stream loop. Sinks marked
 * unplugged count as absent everywhere: they are not listed and find_sink() never returns them.
 * Outputs play into a sink by its name; loopbacks record the sink's monitor source.
 */
#include "adapters/linux/sound/audio_io.h"

#include <algorithm>

#include "adapters/linux/sound/audio_stream.h"

namespace sonaquill::pulse {
namespace {

const Sink* find_sink(const Snapshot& snapshot, std::string_view name) {
  // Matches the exact name and skips unplugged sinks; with duplicate names the first plugged one
  // wins, and nullptr means absent.
  auto it = std::ranges::find_if(snapshot.sinks, [&](const Sink& s) { return s.name == name && !s.unplugged; });
  return it == snapshot.sinks.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::vector<audio_io::Device>, audio_io::BackendError> PulseAudioIo::output_devices() {
  auto snapshot = connection_.snapshot();
  if (!snapshot) return std::unexpected(audio_io::BackendError{snapshot.error().text});
  std::vector<audio_io::Device> devices;
  for (const Sink& sink : snapshot->sinks) {
    if (!sink.unplugged) devices.push_back(audio_io::Device{sink.name});
  }
  return devices;
}

std::expected<std::string, audio_io::BackendError> PulseAudioIo::device_name(const audio_io::Device& device) {
  auto snapshot = connection_.snapshot();
  if (!snapshot) return std::unexpected(audio_io::BackendError{snapshot.error().text});
  const Sink* sink = find_sink(*snapshot, device.key);
  // A missing or unplugged sink becomes libpulse's text for PA_ERR_NOENTITY, so callers see the
  // library's own wording.
  if (sink == nullptr) return std::unexpected(audio_io::BackendError{Error::from_code(PA_ERR_NOENTITY).text});
  return sink->description;
}

std::optional<audio_io::Device> PulseAudioIo::default_output_device() {
  auto snapshot = connection_.snapshot();
  // A failed snapshot and a default sink that is not found or is unplugged both yield no device
  // rather than an error.
  if (!snapshot || find_sink(*snapshot, snapshot->default_sink) == nullptr) return std::nullopt;
  return audio_io::Device{snapshot->default_sink};
}

std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> PulseAudioIo::default_output_config(
    const audio_io::Device& device) {
  using audio_io::DefaultConfigError;
  auto snapshot = connection_.snapshot();
  if (!snapshot) return std::unexpected(DefaultConfigError{DefaultConfigError::BackendSpecific, snapshot.error().text});
  const Sink* sink = find_sink(*snapshot, device.key);
  if (sink == nullptr) return std::unexpected(DefaultConfigError{DefaultConfigError::DeviceNotAvailable, {}});
  // A sink whose sample format the audio library cannot express has no default config and is
  // reported as StreamTypeNotSupported.
  auto format = sample_format_of(sink->spec.format);
  if (!format) return std::unexpected(DefaultConfigError{DefaultConfigError::StreamTypeNotSupported, {}});
  return audio_io::DeviceConfig{sink->spec.channels, sink->spec.rate, *format};
}

std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> PulseAudioIo::build_output_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
    audio_io::ErrorCallback error) {
  // The loop is fetched for each stream; when it cannot be had, the build fails as
  // backend-specific with the loop's text.
  auto loop = loop_.get();
  if (!loop)
    return std::unexpected(audio_io::BuildStreamError{audio_io::BuildStreamError::BackendSpecific, loop.error().text});
  auto stream =
      PulseStream::open_output(std::move(*loop), StreamTarget{device.key, config.channels, config.sample_rate},
                               std::move(data), std::move(error));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<audio_io::Stream>(std::move(*stream));
}

std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> PulseAudioIo::build_loopback_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
    audio_io::ErrorCallback error) {
  using audio_io::BuildStreamError;
  auto snapshot = connection_.snapshot();
  if (!snapshot) return std::unexpected(BuildStreamError{BuildStreamError::BackendSpecific, snapshot.error().text});
  const Sink* sink = find_sink(*snapshot, device.key);
  // A sink without a monitor source cannot be recorded, so it counts as unavailable just like a
  // missing one.
  if (sink == nullptr || sink->monitor_source.empty()) {
    return std::unexpected(BuildStreamError{BuildStreamError::DeviceNotAvailable, {}});
  }
  auto loop = loop_.get();
  if (!loop) return std::unexpected(BuildStreamError{BuildStreamError::BackendSpecific, loop.error().text});
  // The capture targets the monitor's source name, not the sink's, with the caller's channel count
  // and rate.
  auto stream = PulseStream::open_capture(std::move(*loop),
                                          StreamTarget{sink->monitor_source, config.channels, config.sample_rate},
                                          std::move(data), std::move(error));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<audio_io::Stream>(std::move(*stream));
}

}  // namespace sonaquill::pulse
