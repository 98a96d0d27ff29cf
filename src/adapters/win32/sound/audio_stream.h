#pragma once

#include <windows.h>
#include <audioclient.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "adapters/win32/system/com.h"
#include "platform/audio_io.h"

namespace sonaquill::win32 {

// A stream's sizes in frames of its format. `buffer` is what GetBufferSize reports and
// `period` the device period; a render stream keeps `target` frames queued (period <= target
// <= buffer), a capture stream ignores it.
struct WasapiStreamFrames {
  std::uint32_t buffer = 0;
  std::uint32_t period = 0;
  std::uint32_t target = 0;
};

// One shared-mode WASAPI stream and the thread that feeds or drains it, driven by the
// client's buffer event. The thread owns the client and its service and makes every call on
// them: play and pause are passed to it and answered once it has made them. A failed play or
// pause is answered with its error and changes nothing else (no error callback, the stream
// stays usable). The first failure of the running client (the device gone, or any other) goes
// to the error callback once, and the thread ends; play and pause fail with DeviceNotAvailable
// from then on. Destroying the stream ends the thread and joins it.
//
// A render stream asks the data callback for at most one period at a time, so that the
// engine's reader sees device-period buffers; on play it first queues silence up to one
// period short of the target, then one period of sound. Pausing drops what is queued.
class WasapiStream final : public audio_io::Stream {
 public:
  using DataCallback = std::variant<audio_io::OutputCallbackF32, audio_io::OutputCallbackI16,
                                    audio_io::InputCallbackF32, audio_io::InputCallbackI16>;

  // `client` is initialised for event-driven use with `buffer_event`; `service` is its
  // IAudioRenderClient (output callbacks) or IAudioCaptureClient (input callbacks). The stream
  // takes over the event handle.
  WasapiStream(ComPtr<IAudioClient> client, ComPtr<IUnknown> service, HANDLE buffer_event, WasapiStreamFrames frames,
               std::uint16_t channels, DataCallback data, audio_io::ErrorCallback error);
  ~WasapiStream() override;
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  std::expected<void, audio_io::StreamControlError> play() override;
  std::expected<void, audio_io::StreamControlError> pause() override;
  // Render buffer events that found nothing queued any more (the device played all of it).
  std::uint64_t underrun_count() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  enum class Command : std::uint8_t { None, Play, Pause, Close };

  std::expected<void, audio_io::StreamControlError> send(Command command);
  void run();
  HRESULT start_client();
  HRESULT serve_buffer();
  HRESULT render(IAudioRenderClient& render_client);
  HRESULT capture(IAudioCaptureClient& capture_client);
  void end_with_failure(HRESULT result);

  ComPtr<IAudioClient> client_;
  ComPtr<IUnknown> service_;
  HANDLE buffer_event_;
  HANDLE wake_;  // auto-reset: a command is waiting
  WasapiStreamFrames frames_;
  std::uint16_t channels_;
  DataCallback data_;
  audio_io::ErrorCallback error_;
  std::vector<std::byte> silence_;  // a captured packet marked silent is passed on as these zeros
  bool running_ = false;            // stream thread only
  bool priming_ = false;            // stream thread only: the next render is the first after play
  std::atomic<std::uint64_t> underruns_{0};

  std::mutex callers_;  // one command at a time
  std::mutex mutex_;    // guards the fields below
  std::condition_variable answered_;
  Command command_ = Command::None;
  bool command_done_ = false;
  HRESULT command_result_ = S_OK;
  audio_io::StreamControlError command_error_;  // of a failed command, made on the stream thread
  bool ended_ = false;

  std::thread thread_;
};

// The StreamError of a failed client call: DeviceNotAvailable when the device went away,
// else the back end's description (the Windows error text).
audio_io::StreamError stream_error_from(HRESULT result);

}  // namespace sonaquill::win32
