/*
 * Drives one playback or record stream on a shared threaded main loop. The open functions check
 * the format, build the object and call connect(), which waits under the loop lock until the
 * server reports the stream ready or failed. Playback is pulled: the server's write requests, the
 * deferred fill event (enabled by play() and by new capture data) all lead to fill(), which primes
 * the queue with silence once per play and then asks the data callback for at most a period at a
 * time. Record requests lead to drain_capture(), and failures pass through fail(), which reports
 * at most once.
 */
#include "adapters/linux/sound/audio_stream.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "adapters/linux/sound/pulse_connection.h"
#include "adapters/linux/sound/pulse_loop_lock.h"

namespace sonaquill::pulse {
namespace {

using audio_io::BuildStreamError;
using audio_io::StreamControlError;

std::string error_text(int code) { return Error::from_code(code).text; }

BuildStreamError backend_build_error(int code) { return {BuildStreamError::BackendSpecific, error_text(code)}; }

// A device that went away (unloaded, unplugged) or never was; anything else is the server's.
bool device_gone(int code) { return code == PA_ERR_KILLED || code == PA_ERR_NOENTITY; }

// Zero, or more than libpulse's maxima, is rejected before any server work is done.
std::expected<void, BuildStreamError> check_config(std::uint16_t channels, std::uint32_t rate) {
  if (channels == 0 || channels > PA_CHANNELS_MAX || rate == 0 || rate > PA_RATE_MAX) {
    return std::unexpected(BuildStreamError{BuildStreamError::StreamConfigNotSupported, {}});
  }
  return {};
}

}  // namespace

PulseStream::PulseStream(std::shared_ptr<StreamLoop> loop, audio_io::OutputDataCallback output,
                         audio_io::InputDataCallback input, audio_io::ErrorCallback error)
    : output_(std::move(output)),
      input_(std::move(input)),
      error_(std::move(error)),
      loop_(std::move(loop)),
      mainloop_(loop_->mainloop()) {}

std::expected<std::unique_ptr<PulseStream>, BuildStreamError> PulseStream::open_output(
    std::shared_ptr<StreamLoop> loop, const StreamTarget& target, audio_io::OutputDataCallback data,
    audio_io::ErrorCallback error) {
  if (auto checked = check_config(target.channels, target.sample_rate); !checked) {
    return std::unexpected(checked.error());
  }
  // The callback's variant alternative picks the sample width: 16-bit integers take 2 bytes,
  // 32-bit floats 4.
  const bool sixteen_bit = std::holds_alternative<audio_io::OutputCallbackI16>(data);
  // The constructor is private, so make_unique cannot be used; sample_bytes_ must be set before
  // connect(), which builds the sample spec from it.
  std::unique_ptr<PulseStream> stream(new PulseStream(std::move(loop), std::move(data), {}, std::move(error)));
  stream->sample_bytes_ = sixteen_bit ? 2 : 4;
  if (auto connected = stream->connect(target, false); !connected) return std::unexpected(connected.error());
  return stream;
}

std::expected<std::unique_ptr<PulseStream>, BuildStreamError> PulseStream::open_capture(
    std::shared_ptr<StreamLoop> loop, const StreamTarget& target, audio_io::InputDataCallback data,
    audio_io::ErrorCallback error) {
  if (auto checked = check_config(target.channels, target.sample_rate); !checked) {
    return std::unexpected(checked.error());
  }
  const bool sixteen_bit = std::holds_alternative<audio_io::InputCallbackI16>(data);
  std::unique_ptr<PulseStream> stream(new PulseStream(std::move(loop), {}, std::move(data), std::move(error)));
  stream->capture_ = true;
  stream->sample_bytes_ = sixteen_bit ? 2 : 4;
  if (auto connected = stream->connect(target, true); !connected) return std::unexpected(connected.error());
  return stream;
}

std::expected<void, BuildStreamError> PulseStream::connect(const StreamTarget& target, bool capture) {
  // Captures get the loop's capture context and outputs its main one; both run on the loop's
  // thread.
  pa_context* context = capture ? loop_->capture_context() : loop_->context();
  pa_mainloop_api* api = loop_->api();
  // Held through the whole build; pa_threaded_mainloop_wait() below releases it while waiting, so
  // the loop thread can run the state callback.
  LoopLock lock(mainloop_);
  // A loop that has lost its server fails the build at once with the terminated-connection text.
  if (!loop_->usable()) return std::unexpected(backend_build_error(PA_ERR_CONNECTIONTERMINATED));

  const pa_sample_spec spec{sample_bytes_ == 2 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, target.sample_rate,
                            static_cast<std::uint8_t>(target.channels)};
  pa_channel_map map;
  // The WAVEFORMATEXTENSIBLE order: the first two channels are front left and right.
  if (pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr ||
      !pa_sample_spec_valid(&spec)) {
    return std::unexpected(BuildStreamError{BuildStreamError::StreamConfigNotSupported, {}});
  }
  // Example, 48000 Hz stereo float: a frame is 8 bytes, the 10 ms output period 3840 bytes, the 5
  // ms capture period 1920, the 30 ms target 11520 and the 20 ms floor 7680.
  frame_bytes_ = pa_frame_size(&spec);
  period_bytes_ = pa_usec_to_bytes(capture ? kCapturePeriodUsec : kOutputPeriodUsec, &spec);
  if (!capture) {
    // zeros_ holds one full target of silence, the most a priming write can use; target_bytes_
    // starts at that size until the server reports the length it granted.
    zeros_.assign(pa_usec_to_bytes(kOutputTargetUsec, &spec), 0);
    target_bytes_ = zeros_.size();
    floor_bytes_ = pa_usec_to_bytes(kOutputFloorUsec, &spec);
  }

  stream_ = pa_stream_new(context, capture ? "Sonaquill capture" : "Sonaquill output", &spec, &map);
  if (stream_ == nullptr) return std::unexpected(backend_build_error(pa_context_errno(context)));
  // Set before connecting, so every state change wakes the wait below.
  pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
  // Never follow the default elsewhere: an output moved into the virtual speaker would loop.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  pa_buffer_attr attr;
  // -1 leaves a field to the server's choice.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  int connected;
  if (capture) {
    attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
    // Asks the server to deliver capture in period-sized fragments, 5 ms each.
    attr.fragsize = static_cast<std::uint32_t>(period_bytes_);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    connected = pa_stream_connect_record(stream_, target.device.c_str(), &attr, flags);
  } else {
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kOutputTargetUsec, &spec));
    attr.minreq = static_cast<std::uint32_t>(period_bytes_);
    // No prebuffering: after an underrun the server plays on in time and drops what comes
    // late, instead of waiting and holding every later sound back by the time it starved.
    attr.prebuf = 0;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
    // The deferred event lets play() and on_captured() schedule fill() on the loop's thread; it
    // starts disabled.
    fill_event_ = api->defer_new(api, &PulseStream::on_fill_deferred, this);
    api->defer_enable(fill_event_, 0);
    connected = pa_stream_connect_playback(stream_, target.device.c_str(), &attr, flags, nullptr, nullptr);
  }
  // On any failed return the unique_ptr destroys the stream, and the destructor disconnects
  // stream_ and frees the fill event.
  if (connected < 0) return std::unexpected(backend_build_error(pa_context_errno(context)));
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    // connected_ is still false here, so on_stream_state() only signals and the failure becomes
    // this build's error, not an error callback; a killed or no-entity code means the device is
    // gone.
    if (!PA_STREAM_IS_GOOD(state)) {
      const int code = pa_context_errno(context);
      if (device_gone(code)) return std::unexpected(BuildStreamError{BuildStreamError::DeviceNotAvailable, {}});
      return std::unexpected(backend_build_error(code));
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
  // The server may have chosen another queue length than asked.
  if (!capture) {
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_); granted != nullptr) {
      // fill() computes the queue from this granted tlength, so its estimates follow the server's
      // real queue rather than the one asked for.
      target_bytes_ = granted->tlength;
    }
  }
  connected_ = true;
  // Added to the loop only after a successful build, together with connected_, so loop notices
  // reach only ready streams.
  loop_->add(this);
  return {};
}

PulseStream::~PulseStream() {
  LoopLock lock(mainloop_);
  loop_->remove(this);
  playing_ = false;
  if (fill_event_ != nullptr) loop_->api()->defer_free(fill_event_);
  if (stream_ != nullptr) {
    // The callbacks are cleared before disconnecting, so the state change the disconnect causes
    // cannot call into the object being destroyed.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    // Fails harmlessly on a stream the server has already ended.
    (void)pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  // The lock goes before loop_, whose last owner stops the loop's thread.
}

std::expected<void, StreamControlError> PulseStream::play() {
  LoopLock lock(mainloop_);
  // An ended stream cannot be revived: play and pause after a failure always report the device
  // unavailable.
  if (ended_) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
  // A repeated play does nothing, so priming happens once per switch from paused to playing.
  if (playing_) return {};
  if (auto uncorked = set_corked(false); !uncorked) return uncorked;
  // Set only after the uncork succeeds: set_corked() releases the lock while waiting, and write
  // requests arriving then still find the stream paused, so the deferred fill below makes the
  // first write.
  playing_ = true;
  // The pause flushed the queue, so the next fill starts it with silence.
  prime_ = true;
  // The server asked for sound while the stream was paused; answer on the loop's thread.
  if (fill_event_ != nullptr) pa_threaded_mainloop_get_api(mainloop_)->defer_enable(fill_event_, 1);
  return {};
}

std::expected<void, StreamControlError> PulseStream::pause() {
  LoopLock lock(mainloop_);
  if (ended_) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
  if (!playing_) return {};
  // Cleared before corking because set_corked() releases the lock while waiting, and fill() or
  // drain_capture() running meanwhile must already find the stream paused.
  playing_ = false;
  if (auto corked = set_corked(true); !corked) return corked;
  // Queued sound would play late on resume: drop it.
  if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
  return {};
}

std::expected<void, StreamControlError> PulseStream::set_corked(bool corked) {
  // The cork callback writes this stack value through userdata; the wait below keeps the frame
  // alive until the callback ran, the stream ended or the operation stopped.
  struct Outcome {
    PulseStream* self = nullptr;
    bool done = false;
    bool success = false;
    int error = PA_OK;
  } outcome{this};
  pa_operation* op = pa_stream_cork(
      stream_, corked ? 1 : 0,
      [](pa_stream* stream, int success, void* userdata) {
        auto* outcome = static_cast<Outcome*>(userdata);
        outcome->done = true;
        outcome->success = success != 0;
        if (!success) outcome->error = pa_context_errno(pa_stream_get_context(stream));
        pa_threaded_mainloop_signal(outcome->self->mainloop_, 0);
      },
      &outcome);
  if (op == nullptr) {
    return std::unexpected(StreamControlError{StreamControlError::BackendSpecific,
                                              error_text(pa_context_errno(pa_stream_get_context(stream_)))});
  }
  // A stream that fails meanwhile has ended; fail() wakes this wait.
  while (!outcome.done && !ended_ && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(mainloop_);
  }
  // Cancelling an operation that never answered keeps its callback from writing into the outcome
  // after this frame returns.
  if (!outcome.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (ended_) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
  // Not done means the operation stopped without an answer, which is reported as a terminated
  // connection.
  if (!outcome.success) {
    return std::unexpected(StreamControlError{StreamControlError::BackendSpecific,
                                              error_text(outcome.done ? outcome.error : PA_ERR_CONNECTIONTERMINATED)});
  }
  return {};
}

void PulseStream::fill() {
  if (!playing_ || ended_) return;
  // -1 is libpulse's failure value; nothing is written then.
  std::size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<std::size_t>(-1)) return;
  if (prime_) {
    // The empty queue is first filled with silence up to one period short of its target:
    // asking the data callback for all of it at once would use up the capture's lead, and
    // the reader would then run dry (a gap) at the slightest delay of the capture.
    prime_ = false;
    // Example: with 11520 bytes writable and a 3840-byte period, 7680 bytes of silence go in and
    // the data callback is asked for the last 3840; whatever exceeds zeros_ is left to the
    // callback.
    std::size_t silence = writable > period_bytes_ ? writable - period_bytes_ : 0;
    silence -= silence % frame_bytes_;
    if (silence > 0 &&
        pa_stream_write(stream_, zeros_.data(), std::min(silence, zeros_.size()), nullptr, 0, PA_SEEK_RELATIVE) == 0) {
      writable -= std::min(silence, zeros_.size());
    }
  }
  while (writable >= frame_bytes_) {
    std::size_t want = std::min(writable, period_bytes_);
    want -= want % frame_bytes_;
    void* data = nullptr;
    std::size_t bytes = want;
    // begin_write may offer another size; it is trimmed back to want and to whole frames.
    if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || data == nullptr) return;
    bytes = std::min(bytes, want);
    bytes -= bytes % frame_bytes_;
    if (bytes == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    // What the server holds: its queue less what it has asked for and not yet been given. It
    // asks whenever a period is missing, so in its steady rhythm it holds the rest.
    const std::size_t queued = target_bytes_ - std::min(target_bytes_, writable);
    // required counts samples and the queued fields count frames; usual_queued is the target less
    // one period, 960 frames in the example format.
    const audio_io::OutputRequest request{
        .required = std::min(bytes, floor_bytes_ - std::min(floor_bytes_, queued)) / sample_bytes_,
        .queued = queued / frame_bytes_,
        .usual_queued = (target_bytes_ - std::min(target_bytes_, period_bytes_)) / frame_bytes_,
    };
    std::size_t samples = bytes / sample_bytes_;
    if (auto* f32 = std::get_if<audio_io::OutputCallbackF32>(&output_)) {
      samples = (*f32)(std::span<float>(static_cast<float*>(data), bytes / sizeof(float)), request);
    } else if (auto* i16 = std::get_if<audio_io::OutputCallbackI16>(&output_)) {
      samples =
          (*i16)(std::span<std::int16_t>(static_cast<std::int16_t*>(data), bytes / sizeof(std::int16_t)), request);
    }
    // The returned sample count is clamped to the buffer and cut to whole frames: a stereo
    // callback returning an odd count has its last sample left out.
    std::size_t filled = std::min(bytes, samples * sample_bytes_);
    filled -= filled % frame_bytes_;
    // Short: the rest waits for the capture's next sound (on_captured), while the queue plays.
    starved_ = filled < bytes;
    if (filled == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    // A failed write or a short buffer ends this fill; on_captured() enables the fill event again
    // when capture sound arrives.
    if (pa_stream_write(stream_, data, filled, nullptr, 0, PA_SEEK_RELATIVE) < 0 || starved_) return;
    writable -= filled;
  }
}

void PulseStream::drain_capture() {
  if (!playing_ || ended_) return;
  bool delivered = false;
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
    // A hole (no data) carries no sound and is not passed on.
    const std::size_t whole = bytes - bytes % frame_bytes_;
    if (data != nullptr && whole > 0) {
      if (auto* f32 = std::get_if<audio_io::InputCallbackF32>(&input_)) {
        (*f32)(std::span<const float>(static_cast<const float*>(data), whole / sizeof(float)));
      } else if (auto* i16 = std::get_if<audio_io::InputCallbackI16>(&input_)) {
        (*i16)(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), whole / sizeof(std::int16_t)));
      }
      delivered = true;
    }
    pa_stream_drop(stream_);
  }
  // Tells the loop once per drain, after all fragments, and only if any sound was passed on.
  if (delivered) loop_->captured();
}

void PulseStream::fail(int error_code) {
  // ended_ makes failure one-shot: later state changes and connection notices report nothing more.
  if (ended_) return;
  ended_ = true;
  playing_ = false;
  if (error_) {
    error_(device_gone(error_code) ? audio_io::StreamError::device_not_available()
                                   : audio_io::StreamError::backend_specific(error_text(error_code)));
  }
  // Wakes a play or pause waiting for the server.
  pa_threaded_mainloop_signal(mainloop_, 0);
}

void PulseStream::on_connection_lost(int error_code) { fail(error_code); }

void PulseStream::on_captured() {
  // Only a playing output whose last fill stopped short is filled again; captures have no fill
  // event.
  if (starved_ && playing_ && !ended_ && fill_event_ != nullptr) loop_->api()->defer_enable(fill_event_, 1);
}

void PulseStream::on_stream_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  // Before connected_ is set, failures belong to connect()'s own wait; after it, they end the
  // stream.
  if (self->connected_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    self->fail(pa_context_errno(pa_stream_get_context(stream)));
  }
  // Signals on every change, so waits in connect() and set_corked() check the state again.
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseStream::on_write(pa_stream*, std::size_t, void* userdata) { static_cast<PulseStream*>(userdata)->fill(); }

void PulseStream::on_read(pa_stream*, std::size_t, void* userdata) {
  static_cast<PulseStream*>(userdata)->drain_capture();
}

void PulseStream::on_underflow(pa_stream*, void* userdata) {
  static_cast<PulseStream*>(userdata)->underruns_.fetch_add(1, std::memory_order_relaxed);
}

void PulseStream::on_fill_deferred(pa_mainloop_api* api, pa_defer_event* event, void* userdata) {
  // Disabled first, so each enable from play() or on_captured() yields a single fill.
  api->defer_enable(event, 0);
  static_cast<PulseStream*>(userdata)->fill();
}

}  // namespace sonaquill::pulse
