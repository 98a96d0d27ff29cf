#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonaquill::test {

inline constexpr std::uint32_t kProbeRate = 48000;

// Plays a signal, computed sample by sample, to a sink of the server PULSE_SERVER names (the
// default sink when none is given) from a thread of its own, until it goes. Stereo 32-bit
// float at kProbeRate, both channels alike.
class SignalPlayer {
 public:
  // The sample at frame index n since the player started.
  using Signal = std::function<float(std::uint64_t n)>;

  static std::expected<std::unique_ptr<SignalPlayer>, std::string> start(std::optional<std::string> sink,
                                                                         Signal signal);
  ~SignalPlayer();
  // Heard within about 100 ms.
  void set_signal(Signal signal);

 private:
  SignalPlayer() = default;
  void run(void* connection);

  std::mutex mutex_;
  Signal signal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records sources of the server (sinks' monitors) from a thread each, mono 32-bit float at
// kProbeRate, keeping every sample. The recordings start together within a few
// milliseconds; their positions stay comparable as long as the object lives.
class MonitorRecorder {
 public:
  static std::expected<std::unique_ptr<MonitorRecorder>, std::string> start(const std::vector<std::string>& sources);
  ~MonitorRecorder();

  // Samples recorded so far from source `i`.
  std::size_t size(std::size_t i) const;
  // Samples [from, to) of source `i`, waiting up to 10 s for them to come.
  std::vector<float> samples(std::size_t i, std::size_t from, std::size_t to) const;
  // The first sample index at or after `from` where the source is above `level` (absolute).
  std::optional<std::size_t> wait_for_sound(std::size_t i, std::size_t from, float level,
                                            std::chrono::milliseconds timeout) const;

 private:
  struct Track;
  MonitorRecorder() = default;

  std::vector<std::unique_ptr<Track>> tracks_;
};

// Root mean square of the samples.
double rms(const std::vector<float>& samples);
// Amplitude of the sine of `frequency` in the samples (Goertzel over all of them; best over a
// whole number of cycles).
double tone_amplitude(const std::vector<float>& samples, double frequency, std::uint32_t rate = kProbeRate);
double decibels(double ratio);

}  // namespace sonaquill::test
