/*
 * Owns the playing side of the engine: per-device output streams that all read one shared mix
 * buffer, an optional loopback capture that feeds that buffer, and the master and per-device
 * tuning. Tuning is kept in the manager's maps and pushed into each stream's atomic cells, so a
 * change reaches a running stream without a rebuild. gain_for and mute_for are where master and
 * device values combine. start_streams builds or restarts streams for a device list, recover
 * rebuilds streams whose error cell is set, and the status gates whether capture may start.
 */
#include "audio/audio_manager.h"

#include <algorithm>
#include <set>
#include <utility>

#include "audio/capture.h"
#include "common/text.h"
#include "common/unit_range.h"
#include "endpoints/endpoint_classification.h"

namespace sonaquill {
namespace {

// A device without a volume of its own (saved or set) is tested at this gain.
constexpr float kDefaultTestGain = 0.85f;

// Returns a copy of the value, not a reference into the map, so the result stays valid after the
// map changes.
template <typename V>
std::optional<V> lookup(const AudioManager::ById<V>& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The mix buffer, capture name, input level and last-capture time are shared pointers because the
// capture callback and the streams keep their own copies of them.
AudioManager::AudioManager(AudioIo& io, Clock& clock, float master_volume, bool master_mute, ToneType tone_type)
    : io_(&io),
      clock_(&clock),
      mix_(std::make_shared<MixBuffer>()),
      capture_device_name_(std::make_shared<SharedText>(std::string(kAutoCaptureDeviceName))),
      input_level_(std::make_shared<AtomicF32>(0.0f)),
      last_capture_ms_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      master_volume_(clamp_unit(master_volume)),
      master_mute_(master_mute),
      tone_type_(tone_type) {}

// --- transport ------------------------------------------------------------------------------

std::expected<void, AudioError> AudioManager::start_streams(std::span<const AudioDevice> devices) {
  // The empty list is refused before anything is erased, so the current streams keep playing.
  if (devices.empty()) {
    return std::unexpected(AudioError{
        AudioError::Validation, "No output devices selected. Please select at least one output device to play audio."});
  }

  // The set only borrows the ids from `devices`, which lives through the whole call.
  std::set<std::string_view, std::less<>> listed;
  for (const AudioDevice& d : devices) listed.insert(d.id);
  std::erase_if(streams_, [&](const auto& entry) { return !listed.contains(entry.first); });  // drops

  for (const AudioDevice& record : devices) {
    if (is_never_streamed(record)) continue;
    // A stream whose error callback fired cannot play again: it is built anew below.
    if (auto it = streams_.find(record.id); it != streams_.end() && !it->second.cells->error.get()) {
      (void)it->second.start();  // a stream that cannot play stays recorded, silent
      continue;
    }
    auto device = output_device(record.id, record.name);
    if (!device) continue;  // the text is dropped: the device is skipped

    // The record's stored volume and mute do not enter: until the device's own are set in this
    // run, it plays at the master values.
    std::uint32_t delay = lookup(device_delays_, record.id).value_or(record.sync_delay_ms);
    // The delay falls back to the record's sync_delay_ms, but the effect has no stored fallback: a
    // device not given an effect in this run plays None.
    AudioEffect effect = lookup(device_effects_, record.id).value_or(AudioEffect::None);
    auto built = DeviceStream::build(*io_, *device,
                                     {.id = record.id,
                                      .name = record.name,
                                      .volume = gain_for(record.id),
                                      .muted = mute_for(record.id),
                                      .delay_ms = delay,
                                      .effect = audio_effect_code(effect),
                                      .ring = mix_,
                                      .clock = clock_});
    if (!built) continue;  // the error is dropped: the device is skipped
    (void)built->start();  // kept in the map even when it cannot play
    streams_.insert_or_assign(record.id, *std::move(built));
  }

  // start_capture returns at once when a capture is open and has not failed, so a repeated
  // start_streams keeps the running capture.
  if (tone_type_ == ToneType::SystemLoopback) start_capture();
  status_ = PlaybackStatus::Playing;
  // New streams already got these values at build; this brings any kept stream to the current
  // master and device values as well.
  apply_volumes();
  return {};
}

// Unlike pause, this forgets every stream, so the next start_streams builds them all anew. The
// per-device tuning maps are kept.
std::expected<void, AudioError> AudioManager::stop_all() {
  release_capture();
  for (auto& [id, stream] : streams_) stream.pause();  // a failed pause keeps `active`; released below anyway
  streams_.clear();                                    // each record pauses and releases its stream
  status_ = PlaybackStatus::Stopped;
  return {};
}

void AudioManager::pause() {
  if (capture_) (void)capture_->pause();  // the capture stays open either way
  for (auto& [id, stream] : streams_) {
    (void)stream.pause();  // a stream that refuses keeps its active flag; the others go on
  }
  // The status is Paused even when some streams refuse, so switching to loopback now opens no
  // capture until playback resumes.
  status_ = PlaybackStatus::Paused;
}

// resume reopens no capture that does not exist. After a switch to loopback while paused, capture_
// stays null until start_streams or recover runs.
void AudioManager::resume() {
  if (capture_) (void)capture_->play();
  for (auto& [id, stream] : streams_) {
    (void)stream.start();  // a stream that cannot play stays as it is
  }
  status_ = PlaybackStatus::Playing;
}

// --- sound source ---------------------------------------------------------------------------

void AudioManager::set_tone_type(ToneType tone_type) {
  tone_type_ = tone_type;
  if (tone_type == ToneType::SystemLoopback) {
    if (status_ == PlaybackStatus::Playing) start_capture();
  } else {
    release_capture();  // status and outputs stay, playing silence
  }
}

// Tries three things in order. First, a device whose name overlaps the asked name, unless that
// name is empty or the auto name. Second, any device whose lowercased name looks like a loopback
// source. Third, the default output, marked as fallback. Only the second and third picks carry a
// name to store, so an explicit match leaves the asked name unchanged. A failed enumeration counts
// as an empty list and goes straight to the default.
std::optional<AudioManager::CaptureChoice> AudioManager::choose_capture_device() const {
  const std::string asked = capture_device_name_->get();
  std::vector<audio_io::Device> devices = io_->output_devices().value_or(std::vector<audio_io::Device>{});

  if (!asked.empty() && asked != kAutoCaptureDeviceName) {
    for (const audio_io::Device& d : devices) {
      auto name = io_->device_name(d);
      if (name && names_overlap(*name, asked)) return CaptureChoice{d, std::nullopt};
    }
  }
  // Unlike the output lookup, the keyword choice may take a 16-channel device.
  for (const audio_io::Device& d : devices) {
    auto name = io_->device_name(d);
    if (name && is_loopback_source_name(lowercase_text(*name))) return CaptureChoice{d, *name};
  }
  auto fallback = io_->default_output_device();
  if (!fallback) return std::nullopt;
  auto name = io_->device_name(*fallback);
  // A default whose name cannot be read is still chosen, with no name to store.
  return CaptureChoice{*std::move(fallback), name ? std::optional<std::string>(*std::move(name)) : std::nullopt, true};
}

// While a capture is open, this reports the device it was built on rather than a fresh choice, so
// output lookups exclude what is really being captured.
std::optional<audio_io::Device> AudioManager::capture_endpoint() const {
  if (capture_) return capture_device_;
  auto choice = choose_capture_device();
  if (!choice) return std::nullopt;
  return std::move(choice->device);
}

void AudioManager::start_capture() {
  // A capture whose error callback has fired is released and chosen again, not kept.
  if (capture_ && !capture_failed()) return;
  release_capture();
  auto choice = choose_capture_device();
  if (!choice) return;
  (void)start_capture_on(*std::move(choice));  // a capture that cannot start is silent
}

// Builds the loopback stream with a data callback that matches the device's sample format and an
// error callback that sets a shared flag. The stream, device and flag are stored together only
// once the stream plays, so capture_failed never reads a flag from another stream. Any format
// other than I16 or F32 returns false with nothing opened.
bool AudioManager::start_capture_on(CaptureChoice choice) {
  // The chosen name stays even when a later step fails.
  if (choice.name_to_store) capture_device_name_->set(*choice.name_to_store);

  auto config = io_->default_output_config(choice.device);
  if (!config) return false;

  // The callback state holds its own copies of the shared pointers, so the level, the timestamp
  // and the mix buffer stay alive as long as the callback does.
  CaptureCallbackState state{last_capture_ms_, input_level_, mix_, config->channels, config->sample_rate, clock_, {}};
  audio_io::InputDataCallback data;
  if (config->format == audio_io::SampleFormat::I16) {
    data = audio_io::InputCallbackI16(
        [state = std::move(state)](std::span<const std::int16_t> buffer) mutable { on_capture_i16(state, buffer); });
  } else if (config->format == audio_io::SampleFormat::F32) {
    data = audio_io::InputCallbackF32(
        [state = std::move(state)](std::span<const float> buffer) mutable { on_capture_f32(state, buffer); });
  } else {
    return false;
  }

  // The flag is an atomic shared with the error callback, which runs on the audio library's side
  // rather than in this call.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto built = io_->build_loopback_stream(choice.device, {config->channels, config->sample_rate}, std::move(data),
                                          [failed](const audio_io::StreamError& error) {
                                            failed->store(true);
                                            on_capture_stream_error(error);
                                          });
  if (!built) return false;
  if (!(*built)->play()) return false;  // the unplayed stream is released here
  capture_ = *std::move(built);
  capture_device_ = std::move(choice.device);
  capture_failed_ = std::move(failed);
  return true;
}

// With no name given, the stored name stays and the capture is just reopened. If no device
// overlaps the stored name, a keyword or fallback pick then replaces it in capture_device_name_.
void AudioManager::set_capture_device(std::optional<std::string> name) {
  if (name) capture_device_name_->set(*std::move(name));
  release_capture();
  if (status_ == PlaybackStatus::Playing && tone_type_ == ToneType::SystemLoopback) start_capture();
}

void AudioManager::release_capture() {
  capture_.reset();  // released without a pause; waits for the capture's thread
  capture_device_.reset();
  capture_failed_.reset();
}

bool AudioManager::capture_failed() const { return capture_ && capture_failed_ && capture_failed_->load(); }

// --- tuning ---------------------------------------------------------------------------------

void AudioManager::set_master_volume(float volume) {
  master_volume_ = clamp_unit(volume);
  apply_volumes();
}

void AudioManager::set_master_mute(bool mute) {
  master_mute_ = mute;
  apply_volumes();
}

void AudioManager::set_device_volume(std::string_view device_id, float volume) {
  // The map keeps the clamped device value. What plays is that value times the master volume (see
  // gain_for).
  device_volumes_.insert_or_assign(std::string(device_id), clamp_unit(volume));
  apply_device_gain(device_id);
}

void AudioManager::set_device_mute(std::string_view device_id, bool mute) {
  device_mutes_.insert_or_assign(std::string(device_id), mute);
  apply_device_gain(device_id);
}

void AudioManager::set_device_delay(std::string_view device_id, std::uint32_t delay_ms) {
  // The limited value goes to both the map and any running stream, so device_delay reports the
  // delay that plays.
  const std::uint32_t stored = limit_delay_ms(delay_ms);
  device_delays_.insert_or_assign(std::string(device_id), stored);
  // A device without a stream only stores the value; start_streams and recover read it when they
  // build one.
  if (auto it = streams_.find(device_id); it != streams_.end()) it->second.cells->delay_ms.store(stored);
}

void AudioManager::set_device_effect(std::string_view device_id, AudioEffect effect) {
  device_effects_.insert_or_assign(std::string(device_id), effect);
  if (auto it = streams_.find(device_id); it != streams_.end()) {
    it->second.cells->effect.store(audio_effect_code(effect));
  }
}

// A device volume scales the master rather than replacing it. Master 0.8 with device 0.5 gives
// 0.4; with no device volume the gain is 0.8. Master mute gives 0 here, and mute_for also reports
// muted.
float AudioManager::gain_for(std::string_view device_id) const {
  if (master_mute_) return 0.0f;
  float gain = master_volume_;
  if (auto v = lookup(device_volumes_, device_id)) gain = *v * master_volume_;
  return clamp_unit(gain);
}

bool AudioManager::mute_for(std::string_view device_id) const {
  return lookup(device_mutes_, device_id).value_or(false) || master_mute_;
}

// Called after any master change, because every stream's gain depends on the master values.
void AudioManager::apply_volumes() {
  for (auto& [id, stream] : streams_) {
    stream.cells->volume.store(gain_for(id));
    stream.cells->muted.store(mute_for(id));
  }
}

void AudioManager::apply_device_gain(std::string_view device_id) {
  auto it = streams_.find(device_id);
  if (it == streams_.end()) return;
  it->second.cells->volume.store(gain_for(device_id));
  it->second.cells->muted.store(mute_for(device_id));
}

// --- single streams -------------------------------------------------------------------------

bool AudioManager::drop_stream(std::string_view device_id) {
  // The node is extracted from the map before the pause, so the map no longer lists the stream
  // while it goes to DeviceStream::drop. The return tells whether a stream existed.
  auto it = streams_.find(device_id);
  if (it == streams_.end()) return false;
  auto node = streams_.extract(it);
  (void)node.mapped().pause();  // a failed pause is ignored; the drop releases it anyway
  DeviceStream::drop(std::move(node.mapped()));
  return true;
}

// The test stream goes back to the caller and is not stored in streams_. So start_streams, recover
// and the tuning setters never touch it, and its delay of 0 skips the sync offset.
std::expected<DeviceStream, AudioError> AudioManager::start_test_stream(std::string device_id,
                                                                        std::string device_name) {
  auto device = output_device(device_id, device_name);
  if (!device) return std::unexpected(AudioError{AudioError::DeviceNotFound, std::move(device.error())});

  // Not gain_for: a test plays the device on its own, heard whatever the master values and mutes.
  const float gain = lookup(device_volumes_, device_id).value_or(kDefaultTestGain);
  const AudioEffect effect = lookup(device_effects_, device_id).value_or(AudioEffect::None);
  auto built = DeviceStream::build(*io_, *device,
                                   {.id = std::move(device_id),
                                    .name = std::move(device_name),
                                    .volume = gain,
                                    .muted = false,
                                    .delay_ms = 0,
                                    .effect = audio_effect_code(effect),
                                    .ring = mix_,
                                    .clock = clock_});
  if (!built) return std::unexpected(std::move(built.error()));
  // A stream that builds but cannot start goes through DeviceStream::drop, the same path
  // drop_stream uses, before its error is returned.
  if (auto started = built->start(); !started) {
    DeviceStream::drop(*std::move(built));
    return std::unexpected(std::move(started.error()));
  }
  return built;
}

std::expected<audio_io::Device, std::string> AudioManager::output_device(std::string_view id,
                                                                         std::string_view name) const {
  return find_output_device(*io_, id, name, [this] { return capture_endpoint(); });
}

// --- recovery -------------------------------------------------------------------------------

std::optional<audio_io::Device> AudioManager::listed_output_device(std::string_view id, std::string_view name) const {
  // The lookup falls back onto the default output only when it is not the captured endpoint:
  // naming the default itself as captured refuses the fallback.
  auto found = find_output_device(*io_, id, name, [this] { return io_->default_output_device(); });
  // recover depends on this: a device that is gone yields nothing, so its stream is counted as
  // still dead and tried again later instead of moving to another device.
  if (!found) return std::nullopt;  // the text is dropped: the device is not back yet
  return *std::move(found);
}

// Unlike start_streams, a stream that builds but cannot play is not kept. recover counts it as
// still dead and tries again on its next call.
std::optional<DeviceStream> AudioManager::build_playing(const audio_io::Device& device, std::string id,
                                                        std::string name, std::uint32_t delay_ms,
                                                        std::uint32_t effect) {
  const float volume = gain_for(id);
  const bool muted = mute_for(id);
  auto built = DeviceStream::build(*io_, device,
                                   {.id = std::move(id),
                                    .name = std::move(name),
                                    .volume = volume,
                                    .muted = muted,
                                    .delay_ms = delay_ms,
                                    .effect = effect,
                                    .ring = mix_,
                                    .clock = clock_});
  if (!built) return std::nullopt;           // the error is dropped: tried again on the next call
  if (!built->start()) return std::nullopt;  // released here
  return *std::move(built);
}

// Does nothing unless playing. It first restarts a missing or failed loopback capture. Then it
// rebuilds each stream whose error cell is set on its listed device, carrying over that stream's
// delay and effect. With rebuild_outputs false, no device is looked up and every dead stream
// counts as still dead. Last, it adds streams for selected devices that have none. Example: three
// dead streams with one device back gives rebuilt 1 and still_dead 2.
AudioManager::Recovery AudioManager::recover(std::span<const AudioDevice> selected, bool rebuild_outputs) {
  Recovery outcome;
  if (status_ != PlaybackStatus::Playing) return outcome;

  // When the only choice is the fallback, no capture is started; it stays absent and is tried
  // again on the next recover.
  if (tone_type_ == ToneType::SystemLoopback && (!capture_ || capture_failed())) {
    auto choice = choose_capture_device();
    // The default output may be a real device: capturing it would play it back into itself.
    if (choice && !choice->is_fallback) {
      release_capture();
      outcome.capture_restarted = start_capture_on(*std::move(choice));
    }
  }

  for (auto& [id, stream] : streams_) {
    if (!stream.cells->error.get()) continue;
    auto device = rebuild_outputs ? listed_output_device(id, stream.device_name) : std::nullopt;
    // The delay and effect come from the dead stream's cells, which the setters keep equal to the
    // maps.
    auto rebuilt = device ? build_playing(*device, id, stream.device_name, stream.cells->delay_ms.load(),
                                          stream.cells->effect.load())
                          : std::nullopt;
    if (!rebuilt) {
      ++outcome.still_dead;
      continue;
    }
    stream = *std::move(rebuilt);  // the dead stream is released first
    ++outcome.rebuilt;
  }

  if (!rebuild_outputs) return outcome;
  for (const AudioDevice& record : selected) {
    // Selected devices that start_streams skipped, or that lost their stream, get one here once
    // they are listed again.
    if (!record.is_selected || is_never_streamed(record) || streams_.contains(record.id)) continue;
    auto device = listed_output_device(record.id, record.name);
    if (!device) continue;
    const std::uint32_t delay = lookup(device_delays_, record.id).value_or(record.sync_delay_ms);
    const AudioEffect effect = lookup(device_effects_, record.id).value_or(AudioEffect::None);
    auto built = build_playing(*device, record.id, record.name, delay, audio_effect_code(effect));
    if (!built) continue;
    streams_.insert_or_assign(record.id, *std::move(built));
    ++outcome.rebuilt;
  }
  return outcome;
}

// Counts streams whose error cell holds an error, whatever their active flag says.
std::size_t AudioManager::dead_stream_count() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(streams_, [](const auto& entry) { return entry.second.cells->error.get().has_value(); }));
}

// --- reading --------------------------------------------------------------------------------

PlaybackState AudioManager::playback_state() const {
  // active_stream_count counts only streams whose active flag is set, so a kept stream that could
  // not play is not counted.
  PlaybackState snapshot;
  for (const auto& [id, stream] : streams_) {
    if (stream.cells->active.load()) ++snapshot.active_stream_count;
    // Each time a device ran out of sound, and each buffer that reached past the capture.
    snapshot.underrun_count += stream.cells->late_buffers.load(std::memory_order_relaxed);
    if (stream.stream) snapshot.underrun_count += stream.stream->underrun_count();
  }
  snapshot.status = status_;
  snapshot.master_volume = master_volume_;
  snapshot.master_mute = master_mute_;
  snapshot.tone_type = tone_type_;
  snapshot.capture_device = capture_device_name_->get();
  snapshot.input_level = reported_input_level(input_level_->load(), last_capture_ms_->load(), clock_->now());
  snapshot.sample_rate = 48000;
  return snapshot;
}

// A stream kept after a failed start is in the map but is not streaming.
bool AudioManager::is_streaming(std::string_view device_id) const {
  auto it = streams_.find(device_id);
  return it != streams_.end() && it->second.cells->active.load();
}

std::optional<float> AudioManager::device_volume(std::string_view device_id) const {
  return lookup(device_volumes_, device_id);
}

std::optional<bool> AudioManager::device_mute(std::string_view device_id) const {
  return lookup(device_mutes_, device_id);
}

std::optional<std::uint32_t> AudioManager::device_delay(std::string_view device_id) const {
  return lookup(device_delays_, device_id);
}

std::optional<AudioEffect> AudioManager::device_effect(std::string_view device_id) const {
  return lookup(device_effects_, device_id);
}

// --- device lists ---------------------------------------------------------------------------

std::optional<AudioDevice> next_selected_device(DeviceCursor& cursor) {
  // The cursor moves past every device it looks at, selected or not, so repeated calls walk the
  // list once and then return nothing.
  while (cursor.next < cursor.devices.size()) {
    const AudioDevice& d = cursor.devices[cursor.next++];
    if (d.is_selected) return d;
  }
  return std::nullopt;
}

// Keeps the input order and copies each selected record.
std::vector<AudioDevice> selected_devices(std::span<const AudioDevice> devices) {
  std::vector<AudioDevice> out;
  DeviceCursor cursor{devices};
  while (auto d = next_selected_device(cursor)) out.push_back(*std::move(d));
  return out;
}

}  // namespace sonaquill
