#include "adapters/win32/sound/audio_stream.h"

#include <avrt.h>

#include <algorithm>
#include <utility>

#include "common/windows_error.h"

namespace sonaquill::win32 {
namespace {

using audio_io::StreamControlError;

// While playing, a buffer event that does not come within this time makes the thread ask the
// client anyway, so that a device that went away without a last event is noticed.
constexpr DWORD kEventTimeoutMs = 200;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

audio_io::StreamError stream_error_from(HRESULT result) {
  if (result == AUDCLNT_E_DEVICE_INVALIDATED) return audio_io::StreamError::device_not_available();
  return audio_io::StreamError::backend_specific(windows_error_text(windows_error(result)));
}

WasapiStream::WasapiStream(ComPtr<IAudioClient> client, ComPtr<IUnknown> service, HANDLE buffer_event,
                           WasapiStreamFrames frames, std::uint16_t channels, DataCallback data,
                           audio_io::ErrorCallback error)
    : client_(std::move(client)),
      service_(std::move(service)),
      buffer_event_(buffer_event),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      frames_(frames),
      channels_(channels),
      data_(std::move(data)),
      error_(std::move(error)),
      silence_(static_cast<std::size_t>(frames.buffer) * channels * sizeof(float)),
      thread_([this] { run(); }) {}

WasapiStream::~WasapiStream() {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) command_ = Command::Close;
  }
  SetEvent(wake_);
  thread_.join();
  CloseHandle(wake_);
  CloseHandle(buffer_event_);
}

std::expected<void, StreamControlError> WasapiStream::play() { return send(Command::Play); }

std::expected<void, StreamControlError> WasapiStream::pause() { return send(Command::Pause); }

std::expected<void, StreamControlError> WasapiStream::send(Command command) {
  std::lock_guard caller(callers_);
  std::unique_lock lock(mutex_);
  if (ended_) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
  command_ = command;
  command_done_ = false;
  SetEvent(wake_);
  answered_.wait(lock, [this] { return command_done_ || ended_; });
  if (!command_done_) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
  if (FAILED(command_result_)) return std::unexpected(command_error_);
  return {};
}

void WasapiStream::run() {
  join_multithreaded_apartment();
  // The scheduling class Windows gives audio threads; without the MMCSS service (or its
  // tasks) the highest plain priority. Either way the stream works, only less safely.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  if (task == nullptr) task = AvSetMmThreadCharacteristicsW(L"Audio", &task_index);

  const HANDLE handles[] = {wake_, buffer_event_};
  for (;;) {
    DWORD woken = WaitForMultipleObjects(2, handles, FALSE, running_ ? kEventTimeoutMs : INFINITE);
    if (woken == WAIT_OBJECT_0) {
      Command command;
      {
        std::lock_guard lock(mutex_);
        command = std::exchange(command_, Command::None);
      }
      if (command == Command::Close) break;
      HRESULT result = S_OK;
      if (command == Command::Play && !running_) {
        result = start_client();
        running_ = SUCCEEDED(result);
      } else if (command == Command::Pause && running_) {
        // A stream whose Stop failed still counts as running: its next buffer event tells
        // whether the device is gone, and that failure goes to the error callback.
        result = client_->Stop();
        if (SUCCEEDED(result)) {
          running_ = false;
          (void)client_->Reset();  // what was queued would play late on resume; a refusal leaves it
        }
      }
      if (command != Command::None) {
        audio_io::StreamControlError error;
        if (FAILED(result)) {
          audio_io::StreamError failure = stream_error_from(result);
          error = failure.kind == audio_io::StreamError::DeviceNotAvailable
                      ? StreamControlError{StreamControlError::DeviceNotAvailable, {}}
                      : StreamControlError{StreamControlError::BackendSpecific, std::move(failure.description)};
        }
        std::lock_guard lock(mutex_);
        command_result_ = result;
        command_error_ = std::move(error);
        command_done_ = true;
        answered_.notify_all();
      }
    } else if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_TIMEOUT) {
      if (!running_) continue;
      if (HRESULT result = serve_buffer(); FAILED(result)) {
        end_with_failure(result);
        break;
      }
    } else {
      end_with_failure(HRESULT_FROM_WIN32(GetLastError()));
      break;
    }
  }

  if (running_) (void)client_->Stop();  // the client is released next; nothing to report
  service_.reset();
  client_.reset();
  if (task != nullptr) AvRevertMmThreadCharacteristics(task);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    answered_.notify_all();
  }
  CoUninitialize();  // balances this thread's own join above
}

HRESULT WasapiStream::start_client() {
  // A render stream gets its first buffer before it starts, so that it does not begin with a
  // gap; a capture stream has nothing to do yet.
  const bool renders = std::holds_alternative<audio_io::OutputCallbackF32>(data_) ||
                       std::holds_alternative<audio_io::OutputCallbackI16>(data_);
  if (renders) {
    priming_ = true;
    HRESULT result = serve_buffer();
    priming_ = false;
    if (FAILED(result)) {
      (void)client_->Reset();  // drops what was queued before the failure; the stream stays paused
      return result;
    }
  }
  HRESULT result = client_->Start();
  if (result == AUDCLNT_E_NOT_STOPPED) return S_OK;
  if (FAILED(result) && renders) (void)client_->Reset();
  return result;
}

HRESULT WasapiStream::serve_buffer() {
  return std::visit(
      Overloaded{
          [this](audio_io::OutputCallbackF32&) { return render(*static_cast<IAudioRenderClient*>(service_.get())); },
          [this](audio_io::OutputCallbackI16&) { return render(*static_cast<IAudioRenderClient*>(service_.get())); },
          [this](audio_io::InputCallbackF32&) { return capture(*static_cast<IAudioCaptureClient*>(service_.get())); },
          [this](audio_io::InputCallbackI16&) { return capture(*static_cast<IAudioCaptureClient*>(service_.get())); },
      },
      data_);
}

HRESULT WasapiStream::render(IAudioRenderClient& render_client) {
  UINT32 padding = 0;
  if (HRESULT result = client_->GetCurrentPadding(&padding); FAILED(result)) return result;
  if (padding == 0 && !priming_) underruns_.fetch_add(1, std::memory_order_relaxed);
  UINT32 wanted = frames_.target - std::min(padding, frames_.target);
  if (priming_ && wanted > frames_.period) {
    // Silence up to one period short of the target: asking the engine for all of it at once
    // would use up the capture's lead, and its reader would run dry at the next late capture.
    const UINT32 silent = wanted - frames_.period;
    BYTE* buffer = nullptr;
    if (HRESULT result = render_client.GetBuffer(silent, &buffer); FAILED(result)) return result;
    if (HRESULT result = render_client.ReleaseBuffer(silent, AUDCLNT_BUFFERFLAGS_SILENT); FAILED(result)) {
      return result;
    }
    padding += silent;
    wanted = frames_.period;
  }
  // A buffer may be cut short (the engine waiting for the capture) while two periods stay
  // queued: the next period's event asks again before the device runs dry.
  const UINT32 floor = std::min(2 * frames_.period, frames_.target);
  UINT32 queued = padding;
  while (wanted > 0) {
    const UINT32 frames = std::min(wanted, frames_.period);
    BYTE* buffer = nullptr;
    if (HRESULT result = render_client.GetBuffer(frames, &buffer); FAILED(result)) return result;
    const std::size_t samples = static_cast<std::size_t>(frames) * channels_;
    // Each period's event finds the target less that period queued: the steady rhythm.
    const audio_io::OutputRequest request{
        .required = static_cast<std::size_t>(std::min(frames, floor - std::min(floor, queued))) * channels_,
        .queued = queued,
        .usual_queued = frames_.target - std::min(frames_.target, frames_.period),
    };
    std::size_t filled = samples;
    if (auto* f32 = std::get_if<audio_io::OutputCallbackF32>(&data_)) {
      filled = (*f32)(std::span<float>(reinterpret_cast<float*>(buffer), samples), request);
    } else if (auto* i16 = std::get_if<audio_io::OutputCallbackI16>(&data_)) {
      filled = (*i16)(std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(buffer), samples), request);
    }
    const auto written = static_cast<UINT32>(std::min(samples, filled) / std::max<std::size_t>(channels_, 1));
    if (HRESULT result = render_client.ReleaseBuffer(written, 0); FAILED(result)) return result;
    if (written < frames) break;
    queued += written;
    wanted -= frames;
  }
  return S_OK;
}

HRESULT WasapiStream::capture(IAudioCaptureClient& capture_client) {
  for (;;) {
    UINT32 packet_frames = 0;
    if (HRESULT result = capture_client.GetNextPacketSize(&packet_frames); FAILED(result)) return result;
    if (packet_frames == 0) return S_OK;
    BYTE* buffer = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    HRESULT result = capture_client.GetBuffer(&buffer, &frames, &flags, nullptr, nullptr);
    if (FAILED(result)) return result;
    if (result == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
    const std::size_t samples = static_cast<std::size_t>(frames) * channels_;
    // A packet marked silent holds no meaningful values: the zeros stand for it.
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 && samples * sizeof(float) <= silence_.size()) {
      buffer = reinterpret_cast<BYTE*>(silence_.data());
    }
    if (auto* f32 = std::get_if<audio_io::InputCallbackF32>(&data_)) {
      (*f32)(std::span<const float>(reinterpret_cast<const float*>(buffer), samples));
    } else if (auto* i16 = std::get_if<audio_io::InputCallbackI16>(&data_)) {
      (*i16)(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(buffer), samples));
    }
    if (HRESULT released = capture_client.ReleaseBuffer(frames); FAILED(released)) return released;
  }
}

void WasapiStream::end_with_failure(HRESULT result) {
  if (error_) error_(stream_error_from(result));
}

}  // namespace sonaquill::win32
