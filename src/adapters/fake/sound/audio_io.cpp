/*
 * A scriptable fake of the audio device I/O library: a device list, per-device build, play and
 * pause failures, and streams that either render and capture only when the test pumps or feeds
 * them, or run their own thread paced to real time. build_stream registers a StreamCore in the
 * shared State; pump and pump_outputs render pumped outputs, play_into feeds loopback streams, and
 * unplug and fail_streams end streams through their error callbacks. Streams start paused until
 * play(). The inspection calls copy a snapshot of each stream's flags and last buffer, and a
 * FakeStream's destructor stops its thread and drops its core from State.
 */
#include "adapters/fake/sound/audio_io.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sonaquill::fake {

using audio_io::BuildStreamError;
using audio_io::SampleFormat;
using audio_io::StreamControlError;

namespace {

// Scales by 32768 and clamps before rounding: 1.0f gives 32768, clamped to 32767; -1.0f gives
// -32768.
std::int16_t to_i16(float x) {
  float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lround(scaled));
}

}  // namespace

// Per-stream state. Two locks: `callback_mutex` is held around every callback (and guards
// the callbacks and the buffers handed to them); `mutex` guards the flags and the view. A
// thread holding `callback_mutex` may take `mutex`, never the other way round.
struct FakeAudioIo::StreamCore {
  // Key in State::streams, taken from next_id, which starts at 1 and only grows.
  std::uint64_t id = 0;
  std::string key;
  bool loopback = false;
  StreamDrive drive = StreamDrive::Pumped;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  // Overwritten by build_stream with the scripted size or a hundredth of the rate.
  std::uint32_t buffer_frames = 480;
  // Set by set_underrun_count and read by underrun_count without taking either lock.
  std::atomic<std::uint64_t> underruns{0};

  std::mutex callback_mutex;
  audio_io::OutputDataCallback output;
  audio_io::InputDataCallback input;
  audio_io::ErrorCallback on_error;
  // Scratch buffers handed to the callbacks, reused from buffer to buffer.
  std::vector<float> f32;
  std::vector<std::int16_t> i16;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool playing = false;
  bool ended = false;
  bool released = false;
  // Set by fail_streams for a real-time stream; the stream's thread reports it and ends on its
  // next pass.
  std::optional<audio_io::StreamError> kill;
  std::deque<float> pending;  // real-time loopback only
  // Counts rendered or captured buffers; wait_for_buffers waits on it through `changed`.
  std::uint64_t buffers = 0;
  // The samples of the last render, cut to the count the callback reported as filled.
  std::vector<float> last_f32;
  std::vector<std::int16_t> last_i16;

  std::thread thread;

  // Only a stream that plays and has neither ended nor been released renders or captures.
  bool runnable_locked() const { return playing && !ended && !released; }

  // Caller holds callback_mutex.
  void render(std::uint32_t frames) {
    // Interleaved samples: 480 frames on 2 channels are 960 samples.
    std::size_t n = std::size_t{frames} * channels;
    if (format == SampleFormat::I16) {
      // Zero-filled so samples the callback leaves unwritten stay silent.
      i16.assign(n, 0);
      // The callback reports how many samples it filled; min caps that at n so the copy below
      // stays in range.
      const std::size_t filled =
          std::min(n, std::get<audio_io::OutputCallbackI16>(output)(std::span<std::int16_t>(i16.data(), n), {}));
      std::lock_guard lock(mutex);
      last_i16.assign(i16.begin(), i16.begin() + static_cast<std::ptrdiff_t>(filled));
      ++buffers;
    } else {
      f32.assign(n, 0.0f);
      const std::size_t filled =
          std::min(n, std::get<audio_io::OutputCallbackF32>(output)(std::span<float>(f32.data(), n), {}));
      std::lock_guard lock(mutex);
      last_f32.assign(f32.begin(), f32.begin() + static_cast<std::ptrdiff_t>(filled));
      ++buffers;
    }
    // Wakes wait_for_buffers and anything else waiting on `changed`.
    changed.notify_all();
  }

  // Caller holds callback_mutex. `packet` holds whole frames.
  void capture(std::span<const float> packet) {
    // Loopback packets arrive as floats; an I16 stream gets them converted with to_i16 first.
    if (format == SampleFormat::I16) {
      i16.resize(packet.size());
      std::ranges::transform(packet, i16.begin(), to_i16);
      std::get<audio_io::InputCallbackI16>(input)(std::span<const std::int16_t>(i16.data(), packet.size()));
    } else {
      std::get<audio_io::InputCallbackF32>(input)(packet);
    }
    std::lock_guard lock(mutex);
    ++buffers;
    changed.notify_all();
  }

  // Caller holds callback_mutex and not mutex.
  void end_with(const audio_io::StreamError& error) {
    // The error callback runs first, under callback_mutex; afterwards set_playing answers
    // DeviceNotAvailable for this stream.
    if (on_error) on_error(error);
    std::lock_guard lock(mutex);
    ended = true;
    playing = false;
    changed.notify_all();
  }

  // Body of a real-time stream's thread.
  void run() {
    // One buffer's duration: 480 frames at 48000 Hz is 10 ms.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(buffer_frames) / sample_rate));
    std::vector<float> packet;
    packet.reserve(std::size_t{buffer_frames} * channels);
    auto next = std::chrono::steady_clock::now();
    // The loop holds `mutex` except while a callback runs.
    std::unique_lock lock(mutex);
    while (!released) {
      if (kill) {
        audio_io::StreamError error = *kill;
        lock.unlock();
        std::lock_guard callbacks(callback_mutex);
        end_with(error);
        return;
      }
      if (!playing) {
        // Paused: sleeps until played, killed or released, then restarts pacing from now so paused
        // time is not made up.
        changed.wait(lock, [&] { return released || kill || playing; });
        next = std::chrono::steady_clock::now();
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (now < next) {
        // Sleeps until the next deadline unless a pause, kill or release comes first.
        changed.wait_until(lock, next, [&] { return released || kill || !playing; });
        continue;
      }
      // After a 50 ms stall with a 10 ms period, next plus period lies 40 ms behind now, so next
      // becomes now minus 10 ms: one more buffer follows at once instead of four.
      next = std::max(next + period, now - period);  // no burst after a stall
      if (loopback) {
        // A loopback stream takes at most one buffer of pending samples; with none pending it
        // waits for the next period.
        std::size_t take = std::min(pending.size(), std::size_t{buffer_frames} * channels);
        packet.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
        if (packet.empty()) continue;
      }
      // `mutex` is dropped before callback_mutex is taken, as the lock order requires.
      lock.unlock();
      {
        std::lock_guard callbacks(callback_mutex);
        if (loopback) {
          capture(packet);
        } else {
          render(buffer_frames);
        }
      }
      lock.lock();
    }
  }
};

// Shared by the fake and every FakeStream, so a stream can still deregister itself however the
// fake is used afterwards.
struct FakeAudioIo::State {
  mutable std::mutex mutex;
  std::vector<FakeAudioDevice> devices;
  struct Failures {
    std::optional<BuildStreamError> build;
    std::optional<StreamControlError> play;
    std::optional<StreamControlError> pause;
  };
  // Keyed by device key; std::less<> lets failure_of look up a string_view without building a
  // string.
  std::map<std::string, Failures, std::less<>> failures;
  std::optional<std::string> default_key;
  std::optional<std::string> listing_failure;
  StreamDrive drive = StreamDrive::Pumped;
  // When set, every new stream uses this many frames per buffer.
  std::optional<std::uint32_t> buffer_frames;
  std::uint64_t next_id = 1;
  std::size_t listings = 0;
  // Every built stream not yet destroyed; ordered by id, so the last match in live_cores is the
  // newest stream.
  std::map<std::uint64_t, std::shared_ptr<StreamCore>> streams;

  // Caller holds `mutex`.
  const FakeAudioDevice* find(std::string_view key) const {
    auto it = std::ranges::find(devices, key, &FakeAudioDevice::key);
    return it == devices.end() ? nullptr : &*it;
  }
  // Takes `mutex` itself; `play` picks the play failure, otherwise the pause failure.
  std::optional<StreamControlError> failure_of(std::string_view key, bool play) const {
    std::lock_guard lock(mutex);
    auto it = failures.find(key);
    if (it == failures.end()) return std::nullopt;
    return play ? it->second.play : it->second.pause;
  }
};

class FakeAudioIo::FakeStream final : public audio_io::Stream {
 public:
  FakeStream(std::shared_ptr<State> state, std::shared_ptr<StreamCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  // Marks the stream released and wakes its thread, joins it, clears the callbacks once no pumped
  // callback is in flight, and only then removes the core from State.
  ~FakeStream() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->released = true;
      core_->playing = false;
      core_->changed.notify_all();
    }
    if (core_->thread.joinable()) core_->thread.join();
    {
      // Waits for a pumped callback in flight; destroys the callback states.
      std::lock_guard callbacks(core_->callback_mutex);
      core_->output = audio_io::OutputDataCallback{};
      core_->input = audio_io::InputDataCallback{};
      core_->on_error = nullptr;
    }
    std::lock_guard lock(state_->mutex);
    state_->streams.erase(core_->id);
  }

  std::expected<void, StreamControlError> play() override { return set_playing(true); }
  std::expected<void, StreamControlError> pause() override { return set_playing(false); }
  std::uint64_t underrun_count() const override { return core_->underruns.load(std::memory_order_relaxed); }

 private:
  std::expected<void, StreamControlError> set_playing(bool on) {
    // The failure is read before the stream's lock is taken, so the two locks are not held
    // together here.
    std::optional<StreamControlError> failure = state_->failure_of(core_->key, on);
    std::lock_guard lock(core_->mutex);
    // An ended stream answers DeviceNotAvailable even when a failure is scripted.
    if (core_->ended) return std::unexpected(StreamControlError{StreamControlError::DeviceNotAvailable, {}});
    if (failure) return std::unexpected(*failure);
    core_->playing = on;
    core_->changed.notify_all();
    return {};
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<StreamCore> core_;
};

FakeAudioIo::FakeAudioIo() : state_(std::make_shared<State>()) {}
FakeAudioIo::~FakeAudioIo() = default;

// A device with the same key is replaced, so keys stay unique in the list.
void FakeAudioIo::add_device(FakeAudioDevice device) {
  std::lock_guard lock(state_->mutex);
  auto it = std::ranges::find(state_->devices, device.key, &FakeAudioDevice::key);
  if (it != state_->devices.end()) {
    *it = std::move(device);
  } else {
    state_->devices.push_back(std::move(device));
  }
}

void FakeAudioIo::remove_device(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->devices, [&](const FakeAudioDevice& d) { return d.key == key; });
}

void FakeAudioIo::set_default_output(std::optional<std::string> key) {
  std::lock_guard lock(state_->mutex);
  state_->default_key = std::move(key);
}

void FakeAudioIo::set_listing_failure(std::optional<std::string> description) {
  std::lock_guard lock(state_->mutex);
  state_->listing_failure = std::move(description);
}

void FakeAudioIo::set_build_failure(std::string_view key, std::optional<BuildStreamError> error) {
  std::lock_guard lock(state_->mutex);
  // operator[] creates the device's entry; passing nullopt clears just this failure.
  state_->failures[std::string(key)].build = std::move(error);
}

void FakeAudioIo::set_play_failure(std::string_view key, std::optional<StreamControlError> error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[std::string(key)].play = std::move(error);
}

void FakeAudioIo::set_underrun_count(std::uint64_t stream_id, std::uint64_t count) {
  // Does nothing for an unknown id.
  if (auto found = core(stream_id)) found->underruns.store(count, std::memory_order_relaxed);
}

void FakeAudioIo::set_pause_failure(std::string_view key, std::optional<StreamControlError> error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[std::string(key)].pause = std::move(error);
}

void FakeAudioIo::set_drive(StreamDrive drive) {
  std::lock_guard lock(state_->mutex);
  state_->drive = drive;
}

void FakeAudioIo::set_buffer_frames(std::optional<std::uint32_t> frames) {
  std::lock_guard lock(state_->mutex);
  state_->buffer_frames = frames;
}

// Ends every live output and loopback stream on `key`; streams already ended or released are
// skipped, so each error callback runs at most once.
void FakeAudioIo::fail_streams(std::string_view key, const audio_io::StreamError& error) {
  std::vector<std::shared_ptr<StreamCore>> cores = live_cores(key, false);
  std::vector<std::shared_ptr<StreamCore>> captures = live_cores(key, true);
  cores.insert(cores.end(), captures.begin(), captures.end());
  for (const auto& core : cores) {
    if (core->drive == StreamDrive::RealTime) {
      std::unique_lock lock(core->mutex);
      if (core->ended || core->released) continue;
      core->kill = error;
      core->changed.notify_all();
      // The thread calls end_with and sets `ended`, so the error callback has run by the time this
      // returns.
      core->changed.wait(lock, [&] { return core->ended || core->released; });
    } else {
      // callback_mutex is taken before `mutex`, following the lock order.
      std::lock_guard callbacks(core->callback_mutex);
      {
        std::lock_guard lock(core->mutex);
        if (core->ended || core->released) continue;
      }
      core->end_with(error);
    }
  }
}

// The device goes first, so a new build on the key fails with DeviceNotAvailable before the
// existing streams end.
void FakeAudioIo::unplug(std::string_view key) {
  remove_device(key);
  fail_streams(key);
}

void FakeAudioIo::play_into(std::string_view key, std::span<const float> samples) { deliver(key, samples); }

void FakeAudioIo::play_into(std::string_view key, std::span<const std::int16_t> samples) {
  std::vector<float> converted(samples.size());
  // Divides by 32768: -32768 becomes -1.0 and 16384 becomes 0.5.
  std::ranges::transform(samples, converted.begin(), [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
  deliver(key, converted);
}

void FakeAudioIo::deliver(std::string_view key, std::span<const float> samples) {
  for (const auto& core : live_cores(key, true)) {
    // Cuts the samples to whole frames: 7 samples for a 2-channel stream become 6.
    std::span<const float> whole = samples.first(samples.size() - samples.size() % core->channels);
    if (whole.empty()) continue;
    if (core->drive == StreamDrive::RealTime) {
      std::lock_guard lock(core->mutex);
      if (!core->runnable_locked()) continue;
      core->pending.insert(core->pending.end(), whole.begin(), whole.end());
      // Pending is capped at two seconds of samples, 48000 × 2 × 2 = 192000 for stereo at 48 kHz,
      // dropping the oldest.
      std::size_t limit = std::size_t{core->sample_rate} * core->channels * 2;
      if (core->pending.size() > limit) {
        core->pending.erase(core->pending.begin(),
                            core->pending.begin() + static_cast<std::ptrdiff_t>(core->pending.size() - limit));
      }
    } else {
      std::lock_guard callbacks(core->callback_mutex);
      {
        std::lock_guard lock(core->mutex);
        if (!core->runnable_locked()) continue;
      }
      core->capture(whole);
    }
  }
}

// Renders one buffer of a pumped output on the calling thread, with buffer_frames frames unless
// `frames` is given; returns false for an unknown id, a loopback or real-time stream, or one that
// is not runnable.
bool FakeAudioIo::pump(std::uint64_t stream_id, std::optional<std::uint32_t> frames) {
  std::shared_ptr<StreamCore> c = core(stream_id);
  if (!c || c->loopback || c->drive != StreamDrive::Pumped) return false;
  std::lock_guard callbacks(c->callback_mutex);
  {
    std::lock_guard lock(c->mutex);
    if (!c->runnable_locked()) return false;
  }
  c->render(frames.value_or(c->buffer_frames));
  return true;
}

// Ids are collected under the state lock and pumped after it is released, since pump takes that
// lock again through core() and the callbacks run without it.
void FakeAudioIo::pump_outputs() {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, c] : state_->streams) {
      if (!c->loopback) ids.push_back(id);
    }
  }
  for (std::uint64_t id : ids) pump(id);
}

namespace {

// Copies the stream's flags and last buffer under its own lock.
FakeStreamInfo info_of(const FakeAudioIo::StreamCore& c) {
  std::lock_guard lock(c.mutex);
  return FakeStreamInfo{c.id,          c.key,    c.loopback, c.playing,  c.ended,   c.channels,
                        c.sample_rate, c.format, c.buffers,  c.last_f32, c.last_i16};
}

}  // namespace

std::vector<FakeStreamInfo> FakeAudioIo::streams() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeStreamInfo> out;
  for (const auto& [id, c] : state_->streams) out.push_back(info_of(*c));
  return out;
}

std::optional<FakeStreamInfo> FakeAudioIo::stream(std::uint64_t id) const {
  std::shared_ptr<StreamCore> c = core(id);
  if (!c) return std::nullopt;
  return info_of(*c);
}

std::optional<FakeStreamInfo> FakeAudioIo::output_stream_on(std::string_view key) const {
  // The newest output stream on the key, since ids only grow.
  auto cores = live_cores(key, false);
  if (cores.empty()) return std::nullopt;
  return info_of(*cores.back());
}

std::optional<FakeStreamInfo> FakeAudioIo::loopback_stream_on(std::string_view key) const {
  auto cores = live_cores(key, true);
  if (cores.empty()) return std::nullopt;
  return info_of(*cores.back());
}

bool FakeAudioIo::wait_for_buffers(std::uint64_t id, std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::shared_ptr<StreamCore> c = core(id);
  if (!c) return false;
  std::unique_lock lock(c->mutex);
  // True once the stream has produced `count` buffers; false on timeout or an unknown id.
  return c->changed.wait_for(lock, timeout, [&] { return c->buffers >= count; });
}

std::size_t FakeAudioIo::listing_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->listings;
}

std::vector<std::shared_ptr<FakeAudioIo::StreamCore>> FakeAudioIo::live_cores(std::string_view key,
                                                                              bool loopback) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<StreamCore>> out;
  for (const auto& [id, c] : state_->streams) {
    if (c->key == key && c->loopback == loopback) out.push_back(c);
  }
  return out;
}

std::shared_ptr<FakeAudioIo::StreamCore> FakeAudioIo::core(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->streams.find(id);
  return it == state_->streams.end() ? nullptr : it->second;
}

std::expected<std::vector<audio_io::Device>, audio_io::BackendError> FakeAudioIo::output_devices() {
  std::lock_guard lock(state_->mutex);
  // Counted even when the listing is scripted to fail.
  ++state_->listings;
  if (state_->listing_failure) return std::unexpected(audio_io::BackendError{*state_->listing_failure});
  std::vector<audio_io::Device> out;
  for (const auto& d : state_->devices) out.push_back({d.key});
  return out;
}

std::expected<std::string, audio_io::BackendError> FakeAudioIo::device_name(const audio_io::Device& device) {
  std::lock_guard lock(state_->mutex);
  const FakeAudioDevice* d = state_->find(device.key);
  if (!d) return std::unexpected(audio_io::BackendError{"the device is no longer present"});
  if (!d->name) return std::unexpected(audio_io::BackendError{"the device's name cannot be read"});
  return *d->name;
}

std::optional<audio_io::Device> FakeAudioIo::default_output_device() {
  std::lock_guard lock(state_->mutex);
  // Only a default that is set and still listed: after its device is removed this gives nullopt.
  if (!state_->default_key || !state_->find(*state_->default_key)) return std::nullopt;
  return audio_io::Device{*state_->default_key};
}

std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> FakeAudioIo::default_output_config(
    const audio_io::Device& device) {
  std::lock_guard lock(state_->mutex);
  const FakeAudioDevice* d = state_->find(device.key);
  if (!d) return std::unexpected(audio_io::DefaultConfigError{audio_io::DefaultConfigError::DeviceNotAvailable, {}});
  return d->config;
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> FakeAudioIo::build_output_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::OutputDataCallback data,
    audio_io::ErrorCallback error) {
  SampleFormat format =
      std::holds_alternative<audio_io::OutputCallbackI16>(data) ? SampleFormat::I16 : SampleFormat::F32;
  return build_stream(device, config, false, format, std::move(data), {}, std::move(error));
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> FakeAudioIo::build_loopback_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, audio_io::InputDataCallback data,
    audio_io::ErrorCallback error) {
  SampleFormat format =
      std::holds_alternative<audio_io::InputCallbackI16>(data) ? SampleFormat::I16 : SampleFormat::F32;
  return build_stream(device, config, true, format, {}, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<audio_io::Stream>, BuildStreamError> FakeAudioIo::build_stream(
    const audio_io::Device& device, audio_io::StreamConfig config, bool loopback, SampleFormat format,
    audio_io::OutputDataCallback output, audio_io::InputDataCallback input, audio_io::ErrorCallback error) {
  auto core = std::make_shared<StreamCore>();
  {
    std::lock_guard lock(state_->mutex);
    // Checked in order: the device exists, no build failure is scripted for it, and the channels
    // and rate are non-zero.
    if (!state_->find(device.key)) return std::unexpected(BuildStreamError{BuildStreamError::DeviceNotAvailable, {}});
    if (auto it = state_->failures.find(device.key); it != state_->failures.end() && it->second.build) {
      return std::unexpected(*it->second.build);
    }
    if (config.channels == 0 || config.sample_rate == 0) {
      return std::unexpected(BuildStreamError{BuildStreamError::StreamConfigNotSupported, {}});
    }
    core->id = state_->next_id++;
    core->key = device.key;
    core->loopback = loopback;
    core->drive = state_->drive;
    core->channels = config.channels;
    core->sample_rate = config.sample_rate;
    core->format = format;
    // Without a scripted size, a hundredth of a second: 44100 Hz gives 441 frames, and rates below
    // 100 give 1.
    core->buffer_frames = state_->buffer_frames.value_or(std::max<std::uint32_t>(config.sample_rate / 100, 1));
    core->output = std::move(output);
    core->input = std::move(input);
    core->on_error = std::move(error);
    // Registered before its thread starts; the stream stays paused until play().
    state_->streams.emplace(core->id, core);
  }
  // The thread holds a plain pointer to the core; the FakeStream owns the core and joins the
  // thread in its destructor.
  if (core->drive == StreamDrive::RealTime) core->thread = std::thread([c = core.get()] { c->run(); });
  return std::make_unique<FakeStream>(state_, std::move(core));
}

}  // namespace sonaquill::fake
