#pragma once

// How steady routed sound is: per 100 ms window, how late an output plays the input (by
// correlation with a noise signal), its gaps, and how far two outputs drift apart. The
// analysis works on tracks recorded from one multi-channel sink's monitor, so every track is
// aligned to the sample with every other. No test framework here: the bench harness links it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonaquill::test {

inline constexpr std::uint32_t kSteadinessRate = 48000;

// The test signal: white noise of amplitude 0.25, sample n as a pure function of n (no period
// within any recording), never silent for a millisecond.
float steadiness_noise(std::uint64_t n);

struct SteadinessOptions {
  std::size_t from = 0;                           // where the first window starts, in samples
  std::size_t window = kSteadinessRate / 10;      // samples per latency figure
  std::size_t piece = 2048;                       // samples correlated per window
  std::size_t max_lag = kSteadinessRate * 3 / 2;  // latencies searched, in samples
  std::size_t track_lag = kSteadinessRate / 20;   // search around the last latency first
  std::size_t min_gap = kSteadinessRate / 1000;   // a silent run this long is a gap
  float silence = 1e-4f;                          // |sample| at or below this is silent
  double min_match = 0.5;                         // normalized correlation for a latency to count
};

// Percentiles of a series (NaN when empty).
struct Spread {
  std::size_t count = 0;
  double p50 = 0, p95 = 0, min = 0, max = 0, first = 0, last = 0;
};
Spread spread_of(const std::vector<std::optional<double>>& series);

// One output compared with the input, over the same span of both.
struct TrackFigures {
  std::string name;
  std::vector<std::optional<double>> latency_ms;  // per window; none where no part of the input matched
  double matched_share = 0;                       // windows with a latency, 0..1
  std::size_t gaps = 0;                           // silent runs >= min_gap while the input played
  double silent_ms = 0;                           // their total length
  double longest_gap_ms = 0;
  std::size_t input_gaps = 0;  // silent runs that only follow the input's own silence
  Spread latency;
};

// The latency of each window of `output` against `input`, in samples (fractional).
std::vector<std::optional<double>> latency_series(const std::vector<float>& input, const std::vector<float>& output,
                                                  const SteadinessOptions& options = {});

// Gaps and latency of one output.
TrackFigures analyse_track(std::string name, const std::vector<float>& input, const std::vector<float>& output,
                           const SteadinessOptions& options = {});

// Silent runs of at least options.min_gap in the samples: [start, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> silent_runs(const std::vector<float>& samples,
                                                             const SteadinessOptions& options = {});

// How far b's latency strays from a's plus `offset_ms`, over the windows where both have one.
struct PairFigures {
  std::size_t compared = 0;  // windows
  double max_error_ms = 0;   // largest |b - a - offset|
  double median_error_ms = 0;
};
PairFigures compare_pair(const TrackFigures& a, const TrackFigures& b, double offset_ms = 0);

// One line per track and pair: the figures the bench prints and a failing test shows.
std::string describe(const std::vector<TrackFigures>& tracks);

// Records chosen channels of one source (a multi-channel sink's monitor) from a thread of its
// own, 32-bit float at kSteadinessRate, keeping every sample. All tracks come from one stream,
// so they stay aligned to the sample, also across an overrun.
class BusRecorder {
 public:
  static std::expected<std::unique_ptr<BusRecorder>, std::string> start(const std::string& source, int channels,
                                                                        std::vector<int> kept);
  ~BusRecorder();
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  // Frames recorded so far.
  std::size_t size() const;
  // Frames [from, to) of kept channel `track` (fewer if the recording stopped).
  std::vector<float> samples(std::size_t track, std::size_t from, std::size_t to) const;
  // The first frame at or after `from` from which every kept channel has been non-silent for
  // 20 ms in a row, waiting up to `timeout_ms`.
  std::optional<std::size_t> wait_for_all(std::size_t from, int timeout_ms) const;

 private:
  BusRecorder() = default;
  void run();

  void* connection_ = nullptr;  // pa_simple, used by the thread only
  int channels_ = 0;
  std::vector<int> kept_;
  mutable std::mutex mutex_;
  std::vector<std::vector<float>> tracks_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The cores this process may run on: fewer than the machine has under taskset or a container's
// CPU set, where one busy loop per machine core would load each usable core several times over.
unsigned usable_cores();

// As many threads as the process has cores, each spinning, until the object goes.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count = usable_cores());
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  std::size_t count() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace sonaquill::test
