/*
 * Implements a COM audio client that a test drives, answering as IAudioClient, IAudioRenderClient
 * and IAudioCaptureClient from one object with one reference count. The test scripts it with a mix
 * format, padding, capture packets and failure codes, then reads back the calls and released
 * render buffers, while the stream's thread calls the COM methods. All shared state sits behind
 * one mutex, and the COM methods the stream's progress depends on notify changed_, which
 * wait_until uses to recheck. Initialize must come first, since buffer size and frame size derive
 * from the format it records.
 */
#include "adapters/win32/sound/scripted_audio_client.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sonaquill::win32::test {

using namespace std::chrono_literals;

ScriptedAudioClient* ScriptedAudioClient::create(const WAVEFORMATEX& mix_format) {
  return new ScriptedAudioClient(mix_format);
}

ScriptedAudioClient::ScriptedAudioClient(const WAVEFORMATEX& mix_format) {
  // Copies the base structure plus cbSize extension bytes, so an extensible mix format keeps its
  // tail and GetMixFormat can hand it back whole.
  const auto* first = reinterpret_cast<const std::byte*>(&mix_format);
  mix_.assign(first, first + sizeof(WAVEFORMATEX) + mix_format.cbSize);
}

void ScriptedAudioClient::set_padding(std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  padding_ = frames;
}

void ScriptedAudioClient::queue_packet(Packet packet) {
  std::lock_guard lock(mutex_);
  packets_.push_back(std::move(packet));
}

void ScriptedAudioClient::answer_next_capture_empty() {
  std::lock_guard lock(mutex_);
  answer_empty_ = true;
}

void ScriptedAudioClient::fail_start(HRESULT result) {
  std::lock_guard lock(mutex_);
  start_failure_ = result;
}

void ScriptedAudioClient::fail_padding(HRESULT result) {
  std::lock_guard lock(mutex_);
  padding_failure_ = result;
}

void ScriptedAudioClient::fail_capture_buffer(HRESULT result) {
  std::lock_guard lock(mutex_);
  capture_buffer_failure_ = result;
}

void ScriptedAudioClient::signal() {
  std::lock_guard lock(mutex_);
  if (event_ != nullptr) SetEvent(event_);
}

std::vector<ScriptedAudioClient::RenderedBuffer> ScriptedAudioClient::releases() {
  std::lock_guard lock(mutex_);
  return releases_;
}

std::vector<ScriptedAudioClient::Call> ScriptedAudioClient::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::uint32_t ScriptedAudioClient::padding() {
  std::lock_guard lock(mutex_);
  return padding_;
}

std::size_t ScriptedAudioClient::empty_answers() {
  std::lock_guard lock(mutex_);
  return empty_answers_;
}

// done() runs without the lock, so a notification can fall between the check and the wait; the 10
// ms timed wait bounds such a miss before done() is rechecked. Returns false once 10 s pass.
bool ScriptedAudioClient::wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10ms);
  }
  return true;
}

HRESULT ScriptedAudioClient::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  // The static_casts pick the matching base subobject, with IUnknown answered by the IAudioClient
  // base; each success adds one reference, a refusal none.
  if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IAudioClient))) {
    *object = static_cast<IAudioClient*>(this);
  } else if (IsEqualIID(id, __uuidof(IAudioRenderClient))) {
    *object = static_cast<IAudioRenderClient*>(this);
  } else if (IsEqualIID(id, __uuidof(IAudioCaptureClient))) {
    *object = static_cast<IAudioCaptureClient*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ScriptedAudioClient::AddRef() { return ++references_; }

ULONG ScriptedAudioClient::Release() {
  ULONG left = --references_;
  // The destructor is private, so the last Release is the only way the object is destroyed;
  // nothing may touch it afterwards.
  if (left == 0) delete this;
  return left;
}

HRESULT ScriptedAudioClient::Initialize(AUDCLNT_SHAREMODE, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                        const WAVEFORMATEX* format, LPCGUID) {
  if (format == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Copies at most a WAVEFORMATEXTENSIBLE: a plain format with cbSize 0 fills the leading 18 bytes
  // and leaves the rest as before, an extensible one with cbSize 22 fills all 40.
  std::memcpy(&initialised_, format, std::min(sizeof(initialised_), sizeof(WAVEFORMATEX) + format->cbSize));
  duration_ = duration;
  flags_ = flags;
  // Grants at least three periods. With duration 0 at 48000 Hz, granted is 300000 hns, and 300000
  // * 48000 / 10000000 gives 1440 frames.
  const REFERENCE_TIME granted = std::max(duration, 3 * kPeriodHns);
  buffer_frames_ = static_cast<std::uint32_t>(granted * format->nSamplesPerSec / 10'000'000);
  return S_OK;
}

HRESULT ScriptedAudioClient::GetBufferSize(UINT32* frames) {
  std::lock_guard lock(mutex_);
  *frames = buffer_frames_;
  return S_OK;
}

HRESULT ScriptedAudioClient::GetStreamLatency(REFERENCE_TIME* latency) {
  *latency = kPeriodHns;
  return S_OK;
}

HRESULT ScriptedAudioClient::GetCurrentPadding(UINT32* frames) {
  std::lock_guard lock(mutex_);
  // Notifies before the failure check, so a waiting test also sees failed padding reads.
  changed_.notify_all();
  if (FAILED(padding_failure_)) return padding_failure_;
  *frames = padding_;
  return S_OK;
}

HRESULT ScriptedAudioClient::IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX** closest) {
  if (closest != nullptr) *closest = nullptr;
  return S_OK;
}

HRESULT ScriptedAudioClient::GetMixFormat(WAVEFORMATEX** format) {
  // Allocated with CoTaskMemAlloc, matching how a GetMixFormat caller frees its result.
  auto* copy = static_cast<std::byte*>(CoTaskMemAlloc(mix_.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::ranges::copy(mix_, copy);
  *format = reinterpret_cast<WAVEFORMATEX*>(copy);
  return S_OK;
}

HRESULT ScriptedAudioClient::GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) {
  if (default_period != nullptr) *default_period = kPeriodHns;
  if (minimum_period != nullptr) *minimum_period = kPeriodHns / 3;
  return S_OK;
}

HRESULT ScriptedAudioClient::Start() {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so calls() lists a failed Start too; a second Start while
  // running is refused.
  calls_.push_back(Call::Start);
  changed_.notify_all();
  if (FAILED(start_failure_)) return start_failure_;
  if (running_) return AUDCLNT_E_NOT_STOPPED;
  running_ = true;
  return S_OK;
}

HRESULT ScriptedAudioClient::Stop() {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call::Stop);
  changed_.notify_all();
  const bool was_running = std::exchange(running_, false);
  return was_running ? S_OK : S_FALSE;
}

HRESULT ScriptedAudioClient::Reset() {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call::Reset);
  changed_.notify_all();
  // Refused while running; otherwise the queued frame count drops to zero.
  if (running_) return AUDCLNT_E_NOT_STOPPED;
  padding_ = 0;
  return S_OK;
}

HRESULT ScriptedAudioClient::SetEventHandle(HANDLE event) {
  std::lock_guard lock(mutex_);
  event_ = event;
  return S_OK;
}

HRESULT ScriptedAudioClient::GetService(REFIID id, void** service) {
  // Only the render and capture services are handed out, each through QueryInterface and so with a
  // reference.
  if (!IsEqualIID(id, __uuidof(IAudioRenderClient)) && !IsEqualIID(id, __uuidof(IAudioCaptureClient))) {
    return E_NOINTERFACE;
  }
  return QueryInterface(id, service);
}

HRESULT ScriptedAudioClient::GetBuffer(UINT32 frames, BYTE** data) {
  std::lock_guard lock(mutex_);
  // min keeps the free space from wrapping below zero when set_padding exceeded the buffer. With
  // 1440 buffer frames and padding 1000, up to 440 frames may be lent; 441 fails.
  if (frames > buffer_frames_ - std::min(padding_, buffer_frames_)) return AUDCLNT_E_BUFFER_TOO_LARGE;
  // The lent buffer starts filled with 0x55, so bytes the stream leaves unwritten show in
  // releases() with that value.
  render_buffer_.assign(static_cast<std::size_t>(frames) * frame_bytes(), std::byte{0x55});
  lent_frames_ = frames;
  *data = reinterpret_cast<BYTE*>(render_buffer_.data());
  return S_OK;
}

HRESULT ScriptedAudioClient::ReleaseBuffer(UINT32 frames, DWORD flags) {
  std::lock_guard lock(mutex_);
  // lent_frames_ is cleared on each release, so a second nonzero release of the same buffer fails;
  // released frames add to the padding.
  if (frames > lent_frames_) return AUDCLNT_E_INVALID_SIZE;
  lent_frames_ = 0;
  auto end = render_buffer_.begin() + static_cast<std::ptrdiff_t>(frames) * frame_bytes();
  releases_.push_back(RenderedBuffer{frames, flags, std::vector<std::byte>(render_buffer_.begin(), end)});
  calls_.push_back(Call::RenderRelease);
  padding_ += frames;
  changed_.notify_all();
  return S_OK;
}

HRESULT ScriptedAudioClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
  if (FAILED(capture_buffer_failure_)) return capture_buffer_failure_;
  // answer_empty_ is consumed by the next capture read even when packets are queued; an empty
  // answer and an empty queue both count in empty_answers_.
  if (std::exchange(answer_empty_, false) || packets_.empty()) {
    ++empty_answers_;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  // The packet stays queued; only a ReleaseBuffer with its exact frame count removes it.
  Packet& packet = packets_.front();
  *data = reinterpret_cast<BYTE*>(packet.bytes.data());
  *frames = static_cast<UINT32>(packet.bytes.size() / frame_bytes());
  *flags = packet.flags;
  return S_OK;
}

HRESULT ScriptedAudioClient::ReleaseBuffer(UINT32 frames) {
  std::lock_guard lock(mutex_);
  if (packets_.empty() || frames * frame_bytes() != packets_.front().bytes.size()) return AUDCLNT_E_INVALID_SIZE;
  packets_.pop_front();
  changed_.notify_all();
  return S_OK;
}

HRESULT ScriptedAudioClient::GetNextPacketSize(UINT32* frames) {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
  // An empty queue counts as an empty answer here as well.
  if (packets_.empty()) {
    ++empty_answers_;
    *frames = 0;
  } else {
    *frames = static_cast<UINT32>(packets_.front().bytes.size() / frame_bytes());
  }
  return S_OK;
}

}  // namespace sonaquill::win32::test
