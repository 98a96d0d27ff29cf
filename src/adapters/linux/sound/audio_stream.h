#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/sound/stream_loop.h"
#include "platform/audio_io.h"

namespace sonaquill::pulse {

// Buffer timing of every stream: the data callbacks see at most one period per call; an
// output keeps about kOutputTargetUsec queued at the server. The server splits an output's
// target into twice the period of safety and two equal halves of sink and queue: 30 ms lets a
// sink run in 5 ms blocks, where 20 ms would drive it at its 0.5 ms minimum and cost the
// server ten times the work. The capture comes in 5 ms fragments: the outputs read one capture
// write, one buffer and a margin behind the capture, so its fragment is latency for every
// output. A capture that fell behind delivers everything it kept: the outputs have passed over
// those frames already (a gap), and the ring's time line stays whole.
inline constexpr pa_usec_t kOutputPeriodUsec = 10'000;
inline constexpr pa_usec_t kCapturePeriodUsec = 5'000;
inline constexpr pa_usec_t kOutputTargetUsec = 30'000;
// A buffer may be cut short (the engine waiting for a late capture) only while the server
// still holds this much: one period less than the target, what it keeps between two requests.
// Less would starve it: PipeWire plays silence for a whole cycle as soon as a stream holds
// less than the cycle asks, and drops what then comes late.
inline constexpr pa_usec_t kOutputFloorUsec = kOutputTargetUsec - kOutputPeriodUsec;

// Where a stream plays or records, and its format. `device` is a sink name for an output and
// a source name (a sink's monitor) for a capture.
struct StreamTarget {
  std::string device;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
};

// One stream on a shared stream loop, whose thread runs every callback of the stream (under
// the loop lock). Built paused (corked). A lost device or server reaches the error callback
// once; the stream has then ended and play/pause fail. The destructor takes the loop lock,
// clears the stream's callbacks and disconnects it: no callback runs after it returns.
class PulseStream final : public audio_io::Stream, private StreamLoop::Member {
 public:
  static std::expected<std::unique_ptr<PulseStream>, audio_io::BuildStreamError> open_output(
      std::shared_ptr<StreamLoop> loop, const StreamTarget& target, audio_io::OutputDataCallback data,
      audio_io::ErrorCallback error);
  static std::expected<std::unique_ptr<PulseStream>, audio_io::BuildStreamError> open_capture(
      std::shared_ptr<StreamLoop> loop, const StreamTarget& target, audio_io::InputDataCallback data,
      audio_io::ErrorCallback error);

  ~PulseStream() override;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  std::expected<void, audio_io::StreamControlError> play() override;
  std::expected<void, audio_io::StreamControlError> pause() override;
  // Outputs: the server found this stream's queue empty when its sink wanted sound.
  std::uint64_t underrun_count() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  PulseStream(std::shared_ptr<StreamLoop> loop, audio_io::OutputDataCallback output, audio_io::InputDataCallback input,
              audio_io::ErrorCallback error);

  std::expected<void, audio_io::BuildStreamError> connect(const StreamTarget& target, bool capture);
  std::expected<void, audio_io::StreamControlError> set_corked(bool corked);

  // Stream thread, main loop lock held.
  void fill();
  void drain_capture();
  void fail(int error_code);
  void on_connection_lost(int error_code) override;
  void on_captured() override;

  static void on_stream_state(pa_stream* stream, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_underflow(pa_stream* stream, void* self);
  static void on_fill_deferred(pa_mainloop_api* api, pa_defer_event* event, void* self);

  audio_io::OutputDataCallback output_;
  audio_io::InputDataCallback input_;
  audio_io::ErrorCallback error_;
  bool capture_ = false;
  std::size_t sample_bytes_ = 4;
  std::size_t frame_bytes_ = 8;
  std::size_t period_bytes_ = 0;
  std::size_t target_bytes_ = 0;     // outputs: the queue the server keeps (tlength)
  std::size_t floor_bytes_ = 0;      // outputs: kOutputFloorUsec
  std::vector<std::uint8_t> zeros_;  // outputs: the silence that primes the queue

  std::shared_ptr<StreamLoop> loop_;
  pa_threaded_mainloop* mainloop_ = nullptr;  // loop_'s
  pa_stream* stream_ = nullptr;
  pa_defer_event* fill_event_ = nullptr;
  // Guarded by the main loop lock.
  bool connected_ = false;  // the build has finished; failures go to the error callback
  bool playing_ = false;
  bool prime_ = false;                       // the next fill starts the queue with silence
  bool starved_ = false;                     // the last fill stopped short, waiting for the capture
  bool ended_ = false;                       // failed: no more callbacks of it
  std::atomic<std::uint64_t> underruns_{0};  // written on the loop's thread
};

}  // namespace sonaquill::pulse
