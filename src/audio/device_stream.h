#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/mix_buffer.h"
#include "audio/stream_cells.h"
#include "common/audio_error.h"
#include "platform/audio_io.h"
#include "platform/clock.h"

namespace sonaquill {

// The longest synchronisation delay a stream applies; longer requests are limited to it.
inline constexpr std::uint32_t kMaxDelayMs = 500;
constexpr std::uint32_t limit_delay_ms(std::uint32_t delay_ms) {
  return delay_ms < kMaxDelayMs ? delay_ms : kMaxDelayMs;
}

// The endpoint the loopback capture reads (or would read if started now), or none; called
// on the lookup's own thread, under the lookup's locks.
using CapturedEndpoint = std::function<std::optional<audio_io::Device>()>;

// The library's device for a device record: the first listed device whose name matches the
// requested one (both ways, case-sensitive; for a virtual request also by virtual-cable
// names), skipping unreadable names and 16-channel devices, else the default output device,
// unless that is the endpoint `captured` names: playing into it would feed the capture its
// own output, so the device is not found then. Fails with a text, never an AudioError.
// Caller's thread, `audio_manager` lock held (or the device test's own); lists the devices
// once, and asks `captured` only when it would fall back.
std::expected<audio_io::Device, std::string> find_output_device(AudioIo& io, std::string_view id, std::string_view name,
                                                                const CapturedEndpoint& captured = {});

// What DeviceStream::build makes a stream from, given by field name at the call site.
struct DeviceStreamParams {
  std::string id;       // device id: the key of the engine's stream map
  std::string name;     // display name, used in error texts
  float volume = 1.0f;  // linear gain before the gain curve; clamped to [0, 1]
  bool muted = false;
  std::uint32_t delay_ms = 0;       // synchronisation delay; limited to kMaxDelayMs
  std::uint32_t effect = 0;         // AudioEffect code
  std::shared_ptr<MixBuffer> ring;  // the capture ring the stream plays
  Clock* clock = nullptr;           // steady time for the reader's pace; required, outlives the stream
};

// One output stream on one render endpoint, playing the ring through the render chain.
// Move-only; destroying a record that still holds a stream pauses and releases it, so
// erasing it from a map is a drop. Every member function runs on a command thread (main or
// start-up routing) with the `audio_manager` lock held, or on the device-test stopper thread
// that owns the record; never on the stream's own thread.
struct DeviceStream {
  std::unique_ptr<audio_io::Stream> stream;  // none once released
  std::string device_id;                     // key of the engine's stream map
  std::string device_name;                   // display name, used in error texts
  // volume, muted, delay_ms, effect, active and error; shared with the stream's callbacks.
  std::shared_ptr<StreamCells> cells;
  std::uint16_t channels = 0;  // the device's default format at build time
  std::uint32_t sample_rate = 0;

  DeviceStream() = default;
  DeviceStream(DeviceStream&&) noexcept = default;
  DeviceStream& operator=(DeviceStream&& other) noexcept;
  ~DeviceStream();

  // A paused stream on `device` in the device's default format, its cells from `params`.
  // AudioError::StreamInit or AudioError::UnsupportedFormat; a failed build leaves nothing
  // running.
  static std::expected<DeviceStream, AudioError> build(AudioIo& io, const audio_io::Device& device,
                                                       DeviceStreamParams params);

  // Plays the stream; on success sets `active` and clears the error text. A failure
  // (AudioError::StreamInit) leaves the record as it was. Success when there is no stream.
  std::expected<void, AudioError> start();

  // Pauses the stream; on success clears `active` and returns true. False when the pause
  // failed (the flag stays) or there is no stream.
  bool pause();

  // Pauses (result ignored) and releases the record's stream; waits until the stream's
  // thread has ended, so no callback of it runs afterwards. Never fails.
  static void drop(DeviceStream record);

 private:
  void release() noexcept;
};

// Body of the device-test stopper thread, which owns `record`: sleeps 2.5 s through `clock`,
// pauses (clearing `active` on success), then drops the record. Holds no lock.
void test_stream_auto_stop(DeviceStream record, Clock& clock);

}  // namespace sonaquill
