#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/audio_stream_error.h"

namespace sonaquill {

// Types of the audio device I/O port. Error values carry the library's own wording:
// their text() is what the engine quotes in its messages.
namespace audio_io {

// One endpoint as the library knows it. `key` is the backend's identity of the endpoint
// (the endpoint id on Windows, the sink name on Linux); it is not the page's device id.
struct Device {
  std::string key;
  friend bool operator==(const Device&, const Device&) = default;
};

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

// A device's default output format.
struct DeviceConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// What a stream is opened with; the buffer size is always the library's default.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
};

// Listing devices and reading a name fail only with a backend description.
struct BackendError {
  std::string description;
  // "A backend-specific error has occurred: {description}"
  std::string text() const;
  friend bool operator==(const BackendError&, const BackendError&) = default;
};

struct DefaultConfigError {
  enum Kind : std::uint8_t { DeviceNotAvailable, StreamTypeNotSupported, BackendSpecific };
  Kind kind = BackendSpecific;
  std::string description;  // BackendSpecific only
  std::string text() const;
  friend bool operator==(const DefaultConfigError&, const DefaultConfigError&) = default;
};

struct BuildStreamError {
  enum Kind : std::uint8_t {
    DeviceNotAvailable,
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,
    BackendSpecific,
  };
  Kind kind = BackendSpecific;
  std::string description;  // BackendSpecific only
  std::string text() const;
  friend bool operator==(const BuildStreamError&, const BuildStreamError&) = default;
};

// Failure of play or pause. DeviceNotAvailable once the stream has ended.
struct StreamControlError {
  enum Kind : std::uint8_t { DeviceNotAvailable, BackendSpecific };
  Kind kind = DeviceNotAvailable;
  std::string description;  // BackendSpecific only
  std::string text() const;
  friend bool operator==(const StreamControlError&, const StreamControlError&) = default;
};

// A running stream's failure, passed once to its error callback; the stream has ended when
// the callback returns.
using StreamError = AudioStreamError;

// Data callbacks run on the library's audio thread, once per device buffer of whole frames.
// They must not allocate, block or take locks other than the engine's ring lock; they are
// moved into the stream at build and destroyed at release.
//
// An output callback gets a buffer and a request, and returns how many samples it wrote: whole
// frames from the buffer's start, at least `required` and at most the buffer. Fewer than the
// buffer means the sound for the rest has not been captured yet: the stream queues only what
// was written, lets the device play on from its queue, and asks again for the rest (at the
// latest when it next needs sound; sooner where it can).
//
// `queued` is what the device holds ahead of this buffer; `usual_queued` what it holds ahead of
// a buffer asked for in its own steady rhythm (its target less one period). A buffer asked for
// with less queued plays sooner by the difference, which the engine takes into account to keep
// its outputs together. Both are 0 where the library cannot tell.
struct OutputRequest {
  std::size_t required = 0;      // samples: what keeps the device's queue from running dry
  std::size_t queued = 0;        // frames
  std::size_t usual_queued = 0;  // frames
};
using OutputCallbackF32 = std::move_only_function<std::size_t(std::span<float> buffer, OutputRequest request)>;
using OutputCallbackI16 = std::move_only_function<std::size_t(std::span<std::int16_t> buffer, OutputRequest request)>;
using InputCallbackF32 = std::move_only_function<void(std::span<const float>)>;
using InputCallbackI16 = std::move_only_function<void(std::span<const std::int16_t>)>;
// The alternative chosen is the stream's sample type.
using OutputDataCallback = std::variant<OutputCallbackF32, OutputCallbackI16>;
using InputDataCallback = std::variant<InputCallbackF32, InputCallbackI16>;
// Called at most once, on the library's audio thread; no data callback of the stream follows.
using ErrorCallback = std::move_only_function<void(const StreamError&)>;

// A stream that runs its callbacks on the library's audio thread (one per stream, or one
// shared by several). Built paused. Destroying it is the release: no callback of the stream
// runs after the destructor returns. Never destroy, play or pause a stream from inside a
// callback of the library.
class Stream {
 public:
  virtual ~Stream() = default;
  // Any thread except the library's audio thread. Fails once the stream has ended.
  virtual std::expected<void, StreamControlError> play() = 0;
  virtual std::expected<void, StreamControlError> pause() = 0;
  // Outputs: how many times the device or server ran out of this stream's sound so far (a
  // gap was heard). Any thread; 0 where the library does not tell.
  virtual std::uint64_t underrun_count() const { return 0; }
};

}  // namespace audio_io

// The audio device I/O library. Every operation may be called from any thread except an
// audio callback; the implementation synchronises itself.
class AudioIo {
 public:
  virtual ~AudioIo() = default;

  // The active render endpoints, in the system's enumeration order.
  virtual std::expected<std::vector<audio_io::Device>, audio_io::BackendError> output_devices() = 0;
  virtual std::expected<std::string, audio_io::BackendError> device_name(const audio_io::Device& device) = 0;
  virtual std::optional<audio_io::Device> default_output_device() = 0;
  virtual std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> default_output_config(
      const audio_io::Device& device) = 0;

  // A paused output stream on the device; it runs its callbacks on the library's audio thread.
  virtual std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_output_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
      audio_io::ErrorCallback error) = 0;

  // A paused loopback capture of what is played on the render endpoint `device`. The data
  // callback receives the endpoint's packets as they are (no silence or discontinuity marks).
  virtual std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_loopback_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
      audio_io::ErrorCallback error) = 0;
};

}  // namespace sonaquill
