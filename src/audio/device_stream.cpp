/*
 * Finds the library output device for a device record and wraps one output stream in a move-only
 * record. build queries the device's default format, fills a fresh StreamCells block, puts a
 * render state for that format into the data callback and hands the same cells to the error
 * callback; the stream comes back paused, and start and pause then set and clear the shared active
 * flag. Drop, assignment and destruction all go through release, which acts only while the pointer
 * is set.
 */
#include "audio/device_stream.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "audio/output_stream.h"
#include "common/text.h"
#include "common/unit_range.h"
#include "endpoints/endpoint_classification.h"

namespace sonaquill {

std::expected<audio_io::Device, std::string> find_output_device(AudioIo& io, std::string_view id, std::string_view name,
                                                                const CapturedEndpoint& captured) {
  auto devices = io.output_devices();
  if (!devices) {
    return std::unexpected("Failed to enumerate output devices of the audio I/O library: " + devices.error().text());
  }
  // Lowercased once, outside the loop. Each device is tried against the virtual-cable names before
  // the plain name match, so the first listed device passing either test wins; a 16-channel name
  // is skipped even when it would match.
  const bool virtual_request = is_virtual_request_name(lowercase_text(name));
  for (const audio_io::Device& device : *devices) {
    auto device_name = io.device_name(device);
    if (!device_name) continue;
    std::string lower = lowercase_text(*device_name);
    if (is_sixteen_channel_name(lower)) continue;
    if (virtual_request && is_virtual_cable_device_name(lower)) return device;
    if (names_overlap(*device_name, name)) return device;
  }
  if (auto fallback = io.default_output_device()) {
    // An empty `captured` accepts the default output outright; otherwise the default is refused
    // when it is the captured endpoint, and the lookup fails with the text below.
    if (!captured || captured() != fallback) return *std::move(fallback);
  }
  return std::unexpected("Could not find audio device '" + std::string(name) + "' (ID: " + std::string(id) + ")");
}

DeviceStream& DeviceStream::operator=(DeviceStream&& other) noexcept {
  if (this != &other) {
    // The current stream is released before it is overwritten, so its thread has ended before the
    // new one is adopted; the moved-from record is left without a stream, so its destructor does
    // nothing.
    release();
    stream = std::move(other.stream);
    device_id = std::move(other.device_id);
    device_name = std::move(other.device_name);
    cells = std::move(other.cells);
    channels = other.channels;
    sample_rate = other.sample_rate;
  }
  return *this;
}

DeviceStream::~DeviceStream() { release(); }

void DeviceStream::release() noexcept {
  if (!stream) return;
  // Moving the pointer out first leaves `stream` empty, so a later release, such as the
  // destructor's after drop, returns at once.
  std::unique_ptr<audio_io::Stream> taken = std::move(stream);
  (void)taken->pause();  // a dead or refusing stream is released all the same
  taken.reset();         // joins the stream's thread
}

std::expected<DeviceStream, AudioError> DeviceStream::build(AudioIo& io, const audio_io::Device& device,
                                                            DeviceStreamParams params) {
  auto config = io.default_output_config(device);
  if (!config) {
    return std::unexpected(AudioError{
        AudioError::StreamInit, "Failed to query default config for " + params.name + ": " + config.error().text()});
  }

  // The cells are made before the callbacks because both callbacks hold this one shared block,
  // which then lives as long as the stream; values are clamped or limited here, e.g. a delay of
  // 800 becomes 500.
  auto cells = std::make_shared<StreamCells>();
  cells->volume.store(clamp_unit(params.volume));
  cells->muted.store(params.muted);
  cells->delay_ms.store(limit_delay_ms(params.delay_ms));
  cells->effect.store(params.effect);

  audio_io::OutputDataCallback data;
  switch (config->format) {
    case audio_io::SampleFormat::I16:
      // The render state is moved into the mutable lambda, so the callback alone owns it on the
      // stream's thread.
      data = audio_io::OutputCallbackI16(
          [state = OutputCallbackState(RenderVariant::I16, params.ring, cells, config->channels, config->sample_rate,
                                       *params.clock)](std::span<std::int16_t> buffer,
                                                       audio_io::OutputRequest request) mutable {
            return render_output_i16(state, buffer, request);
          });
      break;
    case audio_io::SampleFormat::F32:
      data = audio_io::OutputCallbackF32(
          [state = OutputCallbackState(RenderVariant::F32, params.ring, cells, config->channels, config->sample_rate,
                                       *params.clock)](std::span<float> buffer,
                                                       audio_io::OutputRequest request) mutable {
            return render_output_f32(state, buffer, request);
          });
      break;
    // Any other format fails before a stream is built, so nothing runs.
    default:
      return std::unexpected(
          AudioError{AudioError::UnsupportedFormat, "Unsupported sample format " +
                                                        std::string(audio_io::sample_format_name(config->format)) +
                                                        " for device " + params.name});
  }

  auto built =
      io.build_output_stream(device, {config->channels, config->sample_rate}, std::move(data),
                             [cells](const audio_io::StreamError& error) { on_output_stream_error(*cells, error); });
  if (!built) {
    return std::unexpected(
        AudioError{AudioError::StreamInit, "Failed to build stream for " + params.name + ": " + built.error().text()});
  }

  // The record is filled only after the build succeeds; channels and rate come from the queried
  // config.
  DeviceStream record;
  record.stream = *std::move(built);
  record.device_id = std::move(params.id);
  record.device_name = std::move(params.name);
  record.cells = std::move(cells);
  record.channels = config->channels;
  record.sample_rate = config->sample_rate;
  return record;
}

std::expected<void, AudioError> DeviceStream::start() {
  if (!stream) return {};
  if (auto played = stream->play(); !played) {
    return std::unexpected(
        AudioError{AudioError::StreamInit, "Failed to start stream on " + device_name + ": " + played.error().text()});
  }
  cells->active.store(true);
  cells->error.clear();
  return {};
}

bool DeviceStream::pause() {
  if (!stream || !stream->pause()) return false;
  cells->active.store(false);
  return true;
}

void DeviceStream::drop(DeviceStream record) { record.release(); }

void test_stream_auto_stop(DeviceStream record, Clock& clock) {
  using namespace std::chrono_literals;
  clock.sleep_for(2s + 500'000'000ns);
  record.pause();  // a failed pause is dropped; the release below ends the stream anyway
  DeviceStream::drop(std::move(record));
}

}  // namespace sonaquill
