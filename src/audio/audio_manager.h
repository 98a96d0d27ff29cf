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

#include "audio/audio_effect.h"
#include "audio/device_stream.h"
#include "audio/mix_buffer.h"
#include "audio/playback_state.h"
#include "audio/playback_status.h"
#include "audio/shared_text.h"
#include "audio/stream_cells.h"
#include "common/audio_error.h"
#include "common/tone_type.h"
#include "endpoints/audio_device.h"
#include "platform/audio_io.h"
#include "platform/clock.h"

namespace sonaquill {

// The engine the command layer drives: the loopback capture, one DeviceStream per playing
// device, and the tuning values commands set. Lives in AppState behind the `audio_manager`
// lock: every member function runs on a command thread (main or start-up routing) with that
// lock held, never on an audio thread. The ports must outlive the engine.
class AudioManager {
 public:
  template <typename V>
  using ById = std::map<std::string, V, std::less<>>;

  // The master values as stored in the settings; `master_volume` is clamped to [0, 1].
  AudioManager(AudioIo& io, Clock& clock, float master_volume, bool master_mute, ToneType tone_type);

  // --- transport --------------------------------------------------------------------------

  // Makes the stream map match the selected devices and plays each one it can; starts the
  // capture for system loopback; status playing. Fails only for an empty list
  // (AudioError::Validation), changing nothing.
  std::expected<void, AudioError> start_streams(std::span<const AudioDevice> devices);

  // Releases the capture and every stream (waiting for their threads); status stopped.
  // Always succeeds.
  std::expected<void, AudioError> stop_all();

  // Pauses the capture and every stream, each failure ignored (a refusing stream keeps its
  // active flag); status paused. Releases nothing.
  void pause();

  // Plays the capture (if one is recorded) and every stream again, each failure ignored;
  // status playing. Builds nothing: a capture released while paused stays released.
  void resume();

  // --- sound source -----------------------------------------------------------------------

  // Only system loopback has a source: it starts the capture while playing; any other tone
  // releases the capture (waiting for its thread) and leaves status and streams, which then
  // play silence.
  void set_tone_type(ToneType tone_type);

  // Starts the loopback capture unless one is recorded that has not failed (a failed one is
  // released first); every other failure is silent and leaves no capture.
  void start_capture();

  // Stores the name (when given), releases the capture and, while playing system loopback,
  // starts it again.
  void set_capture_device(std::optional<std::string> name);

  // --- tuning -----------------------------------------------------------------------------
  // Each value takes effect at the affected streams' next buffer.

  // Clamped to [0, 1]; every stream's gain is rewritten.
  void set_master_volume(float volume);
  void set_master_mute(bool mute);

  // The device's own values, kept for its future streams too. Volume is clamped to [0, 1] and
  // delay limited to kMaxDelayMs.
  void set_device_volume(std::string_view device_id, float volume);
  void set_device_mute(std::string_view device_id, bool mute);
  void set_device_delay(std::string_view device_id, std::uint32_t delay_ms);
  void set_device_effect(std::string_view device_id, AudioEffect effect);

  // Rewrites every stream's gain and mute cells from the per-device and master values.
  void apply_volumes();
  // apply_volumes for one device, if it streams.
  void apply_device_gain(std::string_view device_id);

  // --- single streams ---------------------------------------------------------------------

  // Pauses (failure ignored) and releases the device's stream, waiting for its thread.
  // False when the device has none.
  bool drop_stream(std::string_view device_id);

  // A started stream of its own for a device test: the device's own volume (0.85 when it
  // has none) and effect, ignoring mute, delay and the master values. The caller owns it. Fails
  // with AudioError::DeviceNotFound (the output lookup's text), StreamInit or
  // UnsupportedFormat; nothing keeps running then.
  std::expected<DeviceStream, AudioError> start_test_stream(std::string device_id, std::string device_name);

  // --- recovery ---------------------------------------------------------------------------

  // What recover() did.
  struct Recovery {
    std::size_t rebuilt = 0;         // output streams built anew that play
    std::size_t still_dead = 0;      // output streams whose error callback fired, left as they are
    bool capture_restarted = false;  // a new capture plays in place of a failed or missing one
  };

  // Brings back what a lost device or sound server took, while playing (otherwise does
  // nothing). A capture whose error callback fired, or none while playing system loopback, is
  // started again, but only on a device listed under the stored capture name or a loopback
  // name, never on the default-output fallback. With `rebuild_outputs`, every stream whose
  // error callback fired is built anew with the gain, mute, delay and effect it had, and every
  // record of `selected` without a stream gets one; each only once its device is listed under
  // the record's name again (never the default-output fallback, which would play one device's
  // sound on another). A rebuild that fails keeps the dead record for the next call. Lists the
  // devices only when something is missing.
  Recovery recover(std::span<const AudioDevice> selected, bool rebuild_outputs);

  // Whether the recorded capture's error callback has fired.
  bool capture_failed() const;
  // Output streams whose error callback fired (inactive, kept until rebuilt or dropped).
  std::size_t dead_stream_count() const;

  // --- reading ----------------------------------------------------------------------------

  // The snapshot the playback commands reply with.
  PlaybackState playback_state() const;

  PlaybackStatus status() const { return status_; }
  ToneType tone_type() const { return tone_type_; }
  float master_volume() const { return master_volume_; }
  bool master_mute() const { return master_mute_; }
  bool has_capture() const { return capture_ != nullptr; }
  std::string capture_device_name() const { return capture_device_name_->get(); }
  // Whether the device has a stream that plays (its active flag).
  bool is_streaming(std::string_view device_id) const;
  const ById<DeviceStream>& streams() const { return streams_; }
  std::optional<float> device_volume(std::string_view device_id) const;
  std::optional<bool> device_mute(std::string_view device_id) const;
  std::optional<std::uint32_t> device_delay(std::string_view device_id) const;
  std::optional<AudioEffect> device_effect(std::string_view device_id) const;
  // The ring, shared with the capture and every output stream.
  const std::shared_ptr<MixBuffer>& mix() const { return mix_; }
  // The capture thread's cells as it last wrote them: ungated by the heartbeat.
  float captured_level() const { return input_level_->load(); }
  std::uint64_t last_capture_ms() const { return last_capture_ms_->load(); }

 private:
  struct CaptureChoice {
    audio_io::Device device;
    std::optional<std::string> name_to_store;  // what the choice stores into capture_device_name
    bool is_fallback = false;                  // the default output, for want of a named device
  };

  // The device start_capture takes, by the stored name, then by keyword, then the default.
  std::optional<CaptureChoice> choose_capture_device() const;
  // The endpoint the capture reads while it runs, else the one it would read if started now.
  std::optional<audio_io::Device> capture_endpoint() const;
  // find_output_device, never falling back onto the captured endpoint.
  std::expected<audio_io::Device, std::string> output_device(std::string_view id, std::string_view name) const;
  // Builds and plays the capture on the chosen device; false, leaving none, when it cannot.
  bool start_capture_on(CaptureChoice choice);
  void release_capture();
  // The device listed under the record's name, without the default-output fallback.
  std::optional<audio_io::Device> listed_output_device(std::string_view id, std::string_view name) const;
  // A playing stream for the device with the given values; none when it cannot be built or played.
  std::optional<DeviceStream> build_playing(const audio_io::Device& device, std::string id, std::string name,
                                            std::uint32_t delay_ms, std::uint32_t effect);
  // The gain and mute cells of the device's stream, from its build on: gain 0 under the master
  // mute, else the device's own volume (1 when it has none) × the master volume, in [0, 1].
  float gain_for(std::string_view device_id) const;
  bool mute_for(std::string_view device_id) const;

  AudioIo* io_;
  Clock* clock_;
  std::unique_ptr<audio_io::Stream> capture_;       // loopback capture, or none
  std::optional<audio_io::Device> capture_device_;  // the endpoint `capture_` was built on
  // Set by `capture_`'s error callback (capture thread); a fresh cell per capture.
  std::shared_ptr<std::atomic<bool>> capture_failed_;
  std::shared_ptr<MixBuffer> mix_;
  ById<DeviceStream> streams_;  // one per playing device, keyed by device id
  std::shared_ptr<SharedText> capture_device_name_;
  std::shared_ptr<AtomicF32> input_level_;                       // written by the capture thread
  std::shared_ptr<std::atomic<std::uint64_t>> last_capture_ms_;  // written by the capture thread
  ById<float> device_volumes_;
  ById<bool> device_mutes_;
  ById<std::uint32_t> device_delays_;  // ms
  ById<AudioEffect> device_effects_;
  float master_volume_;
  bool master_mute_;
  PlaybackStatus status_ = PlaybackStatus::Stopped;
  ToneType tone_type_;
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
