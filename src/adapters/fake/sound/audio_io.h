#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_io.h"

namespace sonaquill::fake {

// One scripted render endpoint.
struct FakeAudioDevice {
  std::string key;
  std::optional<std::string> name;  // nullopt: reading the name fails
  std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> config = audio_io::DeviceConfig{};
};

// How streams built from now on are driven.
enum class StreamDrive : std::uint8_t {
  Pumped,    // callbacks run only inside pump()/play_into()/fail_streams(), on the test's thread
  RealTime,  // each stream runs a thread of its own, one buffer per buffer period of its rate
};

// What a test sees of one unreleased stream.
struct FakeStreamInfo {
  std::uint64_t id = 0;
  std::string device_key;
  bool loopback = false;
  bool playing = false;
  bool ended = false;  // its thread ended after an error
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  audio_io::SampleFormat format = audio_io::SampleFormat::F32;
  std::uint64_t buffers = 0;           // data callbacks so far
  std::vector<float> last_f32;         // what an F32 output stream wrote of its last buffer
  std::vector<std::int16_t> last_i16;  // what an I16 output stream wrote of its last buffer
};

// The in-memory audio device I/O library. Thread-safe: scripting, the view and the streams
// may be used from any threads. Every stream must be released before the fake is destroyed.
class FakeAudioIo final : public AudioIo {
 public:
  FakeAudioIo();
  ~FakeAudioIo() override;
  FakeAudioIo(const FakeAudioIo&) = delete;
  FakeAudioIo& operator=(const FakeAudioIo&) = delete;

  // --- script ---------------------------------------------------------------------------
  // Appends to the listing (system order is the order of adding); replaces a device of the
  // same key in place.
  void add_device(FakeAudioDevice device);
  // Takes the device out of the listing; its streams keep running (see fail_streams).
  void remove_device(std::string_view key);
  void set_default_output(std::optional<std::string> key);
  void set_listing_failure(std::optional<std::string> description);
  void set_build_failure(std::string_view key, std::optional<audio_io::BuildStreamError> error);
  void set_play_failure(std::string_view key, std::optional<audio_io::StreamControlError> error);
  void set_pause_failure(std::string_view key, std::optional<audio_io::StreamControlError> error);
  void set_drive(StreamDrive drive);
  // Frames per buffer of streams built from now on; default: 10 ms of the stream's rate.
  void set_buffer_frames(std::optional<std::uint32_t> frames);
  // What the stream's underrun_count() reports from now on (0 until set).
  void set_underrun_count(std::uint64_t stream_id, std::uint64_t count);

  // The device goes away under its streams: every live stream on it gets `error` once, on
  // its thread (pumped: on the caller's), and its thread ends. Returns after that happened.
  void fail_streams(std::string_view key,
                    const audio_io::StreamError& error = {audio_io::StreamError::DeviceNotAvailable, {}});
  // remove_device + fail_streams with "device not available".
  void unplug(std::string_view key);

  // Sound played to the render endpoint by some other program: interleaved samples in the
  // capture's channel count. Reaches every playing loopback capture of the endpoint (16-bit
  // captures get x * 32768 rounded and clamped; 16-bit input reaches them exactly). Pumped
  // captures get it now as one packet on the caller's thread; real-time captures queue it
  // (up to 2 s) and deliver one buffer per period on their own thread.
  void play_into(std::string_view key, std::span<const float> samples);
  void play_into(std::string_view key, std::span<const std::int16_t> samples);

  // One data callback of a playing pumped output stream on the caller's thread, with
  // `frames` frames (default: its buffer size). False when the stream is not playing, has
  // ended or does not exist.
  bool pump(std::uint64_t stream_id, std::optional<std::uint32_t> frames = {});
  // One buffer of every playing pumped output stream.
  void pump_outputs();

  // --- view -------------------------------------------------------------------------------
  std::vector<FakeStreamInfo> streams() const;
  std::optional<FakeStreamInfo> stream(std::uint64_t id) const;
  // The newest unreleased output stream, or loopback capture, on the device.
  std::optional<FakeStreamInfo> output_stream_on(std::string_view key) const;
  std::optional<FakeStreamInfo> loopback_stream_on(std::string_view key) const;
  // Real-time streams: waits until the stream has run `count` data callbacks in total.
  bool wait_for_buffers(std::uint64_t id, std::uint64_t count, std::chrono::milliseconds timeout) const;
  // How many times output_devices() was called.
  std::size_t listing_count() const;

  // --- AudioIo ----------------------------------------------------------------------------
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

  struct StreamCore;
  struct State;

 private:
  class FakeStream;

  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_stream(
      const audio_io::Device& device, audio_io::StreamConfig config, bool loopback, audio_io::SampleFormat format,
      audio_io::OutputDataCallback output, audio_io::InputDataCallback input, audio_io::ErrorCallback error);
  std::vector<std::shared_ptr<StreamCore>> live_cores(std::string_view key, bool loopback) const;
  std::shared_ptr<StreamCore> core(std::uint64_t id) const;
  void deliver(std::string_view key, std::span<const float> samples);

  // Shared with every stream handle, so that a handle outliving the fake stays safe.
  std::shared_ptr<State> state_;
};

}  // namespace sonaquill::fake
