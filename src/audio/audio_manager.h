#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_mixer.h"
#include "audio/device_stream.h"
#include "audio/playback_status.h"
#include "audio/shared_text.h"
#include "audio/stream_cells.h"
#include "commands/audio_error.h"
#include "commands/tone_type.h"
#include "endpoints/audio_device.h"
#include "platform/audio_io.h"
#include "platform/clock.h"

namespace sonaquill {

struct PlaybackState;

// The engine the command layer drives: the loopback capture, one DeviceStream per playing
// device, and the tuning values commands set. Lives in AppState behind the `audio_manager`
// lock; every member function and every field below is used with that lock held, from a
// command thread (main or start-up routing), never from an audio thread. Commands write the
// fields directly. The ports must outlive the engine.
class AudioManager {
 public:
  template <typename V>
  using ById = std::map<std::string, V, std::less<>>;

  // The master values as stored in the settings; `master_volume` is clamped to [0, 1].
  AudioManager(AudioIo& io, Clock& clock, float master_volume, bool master_mute, ToneType tone_type);

  std::unique_ptr<audio_io::Stream> capture;  // loopback capture, or none
  std::shared_ptr<MixBuffer> mix;             // shared with the capture and every output stream
  ById<DeviceStream> streams;                 // one per playing device, keyed by device id
  std::shared_ptr<SharedText> capture_device_name;
  std::shared_ptr<AtomicF32> input_level;                       // written by the capture thread
  std::shared_ptr<std::atomic<std::uint64_t>> last_capture_ms;  // written by the capture thread
  ById<float> device_volumes;
  ById<bool> device_mutes;
  ById<std::uint32_t> device_delays;  // ms
  ById<std::uint32_t> device_effects;  // AudioEffect codes
  float master_volume;
  bool master_mute;
  PlaybackStatus status = PlaybackStatus::Stopped;
  ToneType tone_type;

  // Command thread, `audio_manager` lock held. Makes `streams` match the selected devices
  // and plays each one it can; starts the capture for system loopback; status playing.
  // Fails only for an empty list (AudioError::Validation), changing nothing.
  std::expected<void, AudioError> start_streams(std::span<const AudioDevice> devices);

  // Command thread, `audio_manager` lock held. Rewrites every stream's gain and mute cells.
  void apply_volumes();

  // Command thread, `audio_manager` lock held. apply_volumes for one device, if it streams.
  void apply_device_gain(std::string_view device_id);

  // Command thread, `audio_manager` lock held. Releases the capture and every stream
  // (waiting for their threads); status stopped. Always succeeds.
  std::expected<void, AudioError> stop_all();

  // Command thread, `audio_manager` lock held. Starts the loopback capture unless one is
  // recorded; every failure is silent and leaves `capture` as it was.
  void start_capture();

  // Command thread, `audio_manager` lock held. Stores the name (when given), releases the
  // capture and, while playing system loopback, starts it again.
  void set_capture_device(std::optional<std::string> name);

  // Command thread, `audio_manager` lock held. The snapshot the playback commands reply with.
  PlaybackState playback_state() const;

  AudioIo& io() const { return *io_; }
  Clock& clock() const { return *clock_; }

 private:
  float gain_for(std::string_view device_id) const;
  bool mute_for(std::string_view device_id) const;

  AudioIo* io_;
  Clock* clock_;
};

// A position in a device list, for next_selected_device.
struct DeviceCursor {
  std::span<const AudioDevice> devices;
  std::size_t next = 0;
};

// Any thread. A copy of the next record with its selected flag set, or none at the end.
std::optional<AudioDevice> next_selected_device(DeviceCursor& cursor);

// Any thread. Every selected record, in list order.
std::vector<AudioDevice> selected_devices(std::span<const AudioDevice> devices);

}  // namespace sonaquill
