/*
 * Plays and records audio through the PulseAudio simple API to measure what a server does with
 * sound. SignalPlayer opens a playback stream and a thread that fills 10 ms stereo chunks from the
 * current signal under a mutex, so set_signal can swap the signal while the thread writes.
 * MonitorRecorder opens every record stream first, then starts one reader thread per track. Each
 * reader appends 10 ms mono chunks to its track and wakes waiters, on which samples and
 * wait_for_sound block. Destructors raise stop flags and join before connections are freed. rms,
 * tone_amplitude and decibels measure the recorded samples.
 */
#include "system/sound_probe.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <condition_variable>
#include <numbers>

namespace sonaquill::test {

// Per-source state. data is guarded by mutex, and grown is notified after each append. The mutex
// and condition variable are mutable so the const readers can lock and wait.
struct MonitorRecorder::Track {
  pa_simple* connection = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  mutable std::condition_variable grown;
  std::vector<float> data;
};

namespace {

// 48000 / 100 = 480 frames, 10 ms of audio.
constexpr std::size_t kChunkFrames = kProbeRate / 100;

std::string pulse_text(int error) { return pa_strerror(error); }

}  // namespace

std::expected<std::unique_ptr<SignalPlayer>, std::string> SignalPlayer::start(std::optional<std::string> sink,
                                                                              Signal signal) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kProbeRate, 2};
  // A queue short enough for a new signal to be heard within 100 ms, long enough for a busy
  // machine not to starve it.
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec)),
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int error = 0;
  // A null server name lets libpulse pick the server, by default from PULSE_SERVER. No sink name
  // means the default sink.
  pa_simple* connection = pa_simple_new(nullptr, "sonaquill-test-player", PA_STREAM_PLAYBACK,
                                        sink ? sink->c_str() : nullptr, "signal", &spec, nullptr, &attr, &error);
  // On failure, no thread or object is made.
  if (connection == nullptr) return std::unexpected("cannot play: " + pulse_text(error));
  std::unique_ptr<SignalPlayer> player(new SignalPlayer());
  player->signal_ = std::move(signal);
  // The thread gets a raw pointer. The destructor joins the thread before any member is destroyed,
  // so the pointer outlives its use.
  player->thread_ = std::thread([p = player.get(), connection] { p->run(connection); });
  return player;
}

void SignalPlayer::run(void* opaque) {
  auto* connection = static_cast<pa_simple*>(opaque);
  // Interleaved stereo: two floats per frame, both set to the same sample.
  std::vector<float> chunk(kChunkFrames * 2);
  std::uint64_t n = 0;
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      // n counts frames since start across all chunks and is not reset by set_signal, so a new
      // signal continues at the current frame index. The lock covers only the computing, not the
      // blocking write.
      for (std::size_t i = 0; i < kChunkFrames; ++i, ++n) chunk[2 * i] = chunk[2 * i + 1] = signal_(n);
    }
    int error = 0;
    // A write error ends the loop; the player then goes silent without reporting it.
    if (pa_simple_write(connection, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
  }
  // The thread frees the connection itself, once it no longer writes.
  pa_simple_free(connection);
}

SignalPlayer::~SignalPlayer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SignalPlayer::set_signal(Signal signal) {
  std::lock_guard lock(mutex_);
  signal_ = std::move(signal);
}

std::expected<std::unique_ptr<MonitorRecorder>, std::string> MonitorRecorder::start(
    const std::vector<std::string>& sources) {
  std::unique_ptr<MonitorRecorder> recorder(new MonitorRecorder());
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kProbeRate, 1};
  // fragsize of 480 floats asks the server for 10 ms fragments, the size each read takes. The
  // other fields, set to -1, are left to the server.
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(kChunkFrames * sizeof(float))};
  for (const std::string& source : sources) {
    int error = 0;
    pa_simple* connection = pa_simple_new(nullptr, "sonaquill-test-recorder", PA_STREAM_RECORD, source.c_str(),
                                          "monitor", &spec, nullptr, &attr, &error);
    // Returning here destroys the recorder. No thread has started yet, so its destructor only
    // frees the connections already opened.
    if (connection == nullptr) return std::unexpected("cannot record " + source + ": " + pulse_text(error));
    auto track = std::make_unique<Track>();
    track->connection = connection;
    recorder->tracks_.push_back(std::move(track));
  }
  // A second loop, so that no reader runs before every stream is open.
  for (auto& owned : recorder->tracks_) {
    Track* track = owned.get();
    track->thread = std::thread([track] {
      std::vector<float> chunk(kChunkFrames);
      while (!track->stop) {
        int error = 0;
        // A read blocks until a whole chunk arrives. An error ends only this track's thread, and
        // its data stops growing.
        if (pa_simple_read(track->connection, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
        std::lock_guard lock(track->mutex);
        track->data.insert(track->data.end(), chunk.begin(), chunk.end());
        track->grown.notify_all();
      }
    });
  }
  return recorder;
}

MonitorRecorder::~MonitorRecorder() {
  // All flags are raised before any join. Each thread sees its flag once its current read returns,
  // and each connection is freed only after its thread has ended.
  for (auto& track : tracks_) track->stop = true;
  for (auto& track : tracks_) {
    if (track->thread.joinable()) track->thread.join();
    pa_simple_free(track->connection);
  }
}

// i must be below the number of sources passed to start; it is not checked.
std::size_t MonitorRecorder::size(std::size_t i) const {
  std::lock_guard lock(tracks_[i]->mutex);
  return tracks_[i]->data.size();
}

std::vector<float> MonitorRecorder::samples(std::size_t i, std::size_t from, std::size_t to) const {
  Track& track = *tracks_[i];
  std::unique_lock lock(track.mutex);
  // After up to 10 s, it returns what exists. For example, to = 1000 with only 700 samples
  // recorded gives [from, 700), and from ≥ 700 gives an empty vector.
  track.grown.wait_for(lock, std::chrono::seconds(10), [&] { return track.data.size() >= to; });
  to = std::min(to, track.data.size());
  if (from >= to) return {};
  return {track.data.begin() + static_cast<std::ptrdiff_t>(from), track.data.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::optional<std::size_t> MonitorRecorder::wait_for_sound(std::size_t i, std::size_t from, float level,
                                                           std::chrono::milliseconds timeout) const {
  Track& track = *tracks_[i];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(track.mutex);
  // checked survives wake-ups, so each sample is tested once. A sample counts only when strictly
  // above level. When the deadline passes with none found, the result is nullopt.
  std::size_t checked = from;
  for (;;) {
    for (; checked < track.data.size(); ++checked) {
      if (std::fabs(track.data[checked]) > level) return checked;
    }
    if (track.grown.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

double rms(const std::vector<float>& samples) {
  // An empty input gives 0.
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Goertzel recurrence with coefficient 2·cos(w). The final power equals the squared magnitude of
// the DFT term at that frequency, and 2·√power / N turns it into an amplitude. For example, a sine
// of amplitude A over whole cycles has magnitude A·N/2, so the result is A.
double tone_amplitude(const std::vector<float>& samples, double frequency, std::uint32_t rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // max guards against a slightly negative power from rounding.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// An amplitude ratio: 0.5 gives about −6.02 dB, 2 about +6.02 dB.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace sonaquill::test
