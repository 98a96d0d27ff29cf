#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_io.h"

namespace sonaquill::pulse {

// Buffer timing of every stream: the data callbacks see at most one period per call; an
// output keeps about kOutputTargetUsec queued at the server, and a capture that falls more
// than kCaptureBacklogUsec behind skips the oldest sound, so latency cannot creep upwards
// after a stall. The server splits an output's target into twice the period of safety and
// two equal halves of sink and queue: 30 ms lets a sink run in 5 ms blocks, where 20 ms
// would drive it at its 0.5 ms minimum and cost the server ten times the work.
inline constexpr pa_usec_t kPeriodUsec = 10'000;
inline constexpr pa_usec_t kOutputTargetUsec = 30'000;
inline constexpr pa_usec_t kCaptureBacklogUsec = 40'000;

// Where a stream plays or records, and its format. `device` is a sink name for an output and
// a source name (a sink's monitor) for a capture.
struct StreamTarget {
  std::optional<std::string> server;
  std::string device;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
};

// One stream on a connection and threaded main loop of its own, whose thread runs every
// callback of the stream. Built paused (corked). A lost device or server reaches the error
// callback once; the thread then ends and play/pause fail. The destructor ends and joins the
// thread: no callback runs after it returns.
class PulseStream final : public audio_io::Stream {
 public:
  static std::expected<std::unique_ptr<PulseStream>, audio_io::BuildStreamError> open_output(
      const StreamTarget& target, audio_io::OutputDataCallback data, audio_io::ErrorCallback error);
  static std::expected<std::unique_ptr<PulseStream>, audio_io::BuildStreamError> open_capture(
      const StreamTarget& target, audio_io::InputDataCallback data, audio_io::ErrorCallback error);

  ~PulseStream() override;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  std::expected<void, audio_io::StreamControlError> play() override;
  std::expected<void, audio_io::StreamControlError> pause() override;

 private:
  PulseStream(audio_io::OutputDataCallback output, audio_io::InputDataCallback input, audio_io::ErrorCallback error);

  std::expected<void, audio_io::BuildStreamError> connect(const StreamTarget& target, bool capture);
  std::expected<void, audio_io::StreamControlError> set_corked(bool corked);

  // Stream thread, main loop lock held.
  void fill();
  void drain_capture();
  void fail(int error_code);

  static void on_context_state(pa_context* context, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_fill_deferred(pa_mainloop_api* api, pa_defer_event* event, void* self);

  audio_io::OutputDataCallback output_;
  audio_io::InputDataCallback input_;
  audio_io::ErrorCallback error_;
  bool capture_ = false;
  std::size_t sample_bytes_ = 4;
  std::size_t frame_bytes_ = 8;
  std::size_t period_bytes_ = 0;
  std::size_t backlog_bytes_ = 0;
  std::vector<std::uint8_t> zeros_;  // outputs: the silence that primes the queue

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_defer_event* fill_event_ = nullptr;
  // Guarded by the main loop lock.
  bool connected_ = false;  // the build has finished; failures go to the error callback
  bool playing_ = false;
  bool prime_ = false;  // the next fill starts the queue with silence
  bool ended_ = false;  // failed: the thread has ended
};

}  // namespace sonaquill::pulse
