#pragma once

#include <windows.h>
#include <audioclient.h>
#include <mmreg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace sonaquill::win32::test {

// A stand-in for one WASAPI audio client with its render and capture services, as
// WasapiStream uses them, scripted by the test: the mix format, the queued frames, the
// packets to capture and the failures to return. One COM object answers for all three
// interfaces. Every method is safe from any thread (one lock); the stream's thread calls
// the COM methods, the test the rest.
class ScriptedAudioClient final : public IAudioClient, public IAudioRenderClient, public IAudioCaptureClient {
 public:
  // One released render buffer: its frames, its flags and its bytes.
  struct RenderedBuffer {
    std::uint32_t frames = 0;
    DWORD flags = 0;
    std::vector<std::byte> bytes;
  };
  // One packet to capture.
  struct Packet {
    std::vector<std::byte> bytes;  // whole frames of the initialised format
    DWORD flags = 0;
  };
  // A call the stream made, in order.
  enum class Call : std::uint8_t { Start, Stop, Reset, RenderRelease };

  // Held by ComPtr: starts with one reference, for the test.
  static ScriptedAudioClient* create(const WAVEFORMATEX& mix_format);

  // --- script (test thread) ---
  void set_padding(std::uint32_t frames);
  void queue_packet(Packet packet);
  void answer_next_capture_empty();  // the next capture GetBuffer says AUDCLNT_S_BUFFER_EMPTY
  void fail_start(HRESULT result);   // S_OK: Start succeeds again
  void fail_padding(HRESULT result);
  void fail_capture_buffer(HRESULT result);
  // Signals the stream's buffer event, as the device does once a period.
  void signal();

  // --- what the stream did (test thread) ---
  const WAVEFORMATEXTENSIBLE& initialised_format() const { return initialised_; }
  REFERENCE_TIME initialised_duration() const { return duration_; }
  DWORD initialised_flags() const { return flags_; }
  std::vector<RenderedBuffer> releases();
  std::vector<Call> calls();
  std::uint32_t padding();
  // How often the stream was told there was nothing to capture (no packet, or an empty buffer).
  std::size_t empty_answers();
  // Waits until `done` holds, rechecking after every call the stream makes; false after 10 s
  // (a stand-in for "never"). `done` is called without the client's lock.
  bool wait_until(const std::function<bool()>& done);

  // The device period it reports (10 ms) and the buffer it grants: what was asked, at least
  // three periods.
  static constexpr REFERENCE_TIME kPeriodHns = 100'000;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IAudioClient
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID session) override;
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override;
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override;
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override;
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override;
  HRESULT STDMETHODCALLTYPE GetService(REFIID id, void** service) override;
  // IAudioRenderClient
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override;
  // IAudioCaptureClient
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                      UINT64* counter) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override;
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override;

 private:
  explicit ScriptedAudioClient(const WAVEFORMATEX& mix_format);
  ~ScriptedAudioClient() = default;
  std::uint32_t frame_bytes() const { return initialised_.Format.nBlockAlign; }

  std::atomic<ULONG> references_{1};
  std::vector<std::byte> mix_;  // the mix format with its extension

  std::mutex mutex_;
  std::condition_variable changed_;
  WAVEFORMATEXTENSIBLE initialised_{};
  REFERENCE_TIME duration_ = 0;
  DWORD flags_ = 0;
  HANDLE event_ = nullptr;
  bool running_ = false;
  std::uint32_t buffer_frames_ = 0;
  std::uint32_t padding_ = 0;
  std::vector<std::byte> render_buffer_;
  std::uint32_t lent_frames_ = 0;
  std::vector<RenderedBuffer> releases_;
  std::vector<Call> calls_;
  std::deque<Packet> packets_;
  bool answer_empty_ = false;
  std::size_t empty_answers_ = 0;
  HRESULT start_failure_ = S_OK;
  HRESULT padding_failure_ = S_OK;
  HRESULT capture_buffer_failure_ = S_OK;
};

}  // namespace sonaquill::win32::test
