/*
 * Measures how late and how gappy recorded output tracks are against a known noise input, and
 * records those tracks from a sound server. latency_series walks fixed windows from `o.from`,
 * picks a piece of each window's output that is not broken by long silence, and finds the input
 * lag whose normalized correlation with it is highest. analyse_track turns those lags into
 * milliseconds and sorts each silent run of the output into a real gap or one that only echoes the
 * input's own silence. compare_pair and describe work on its results. BusRecorder's thread appends
 * 10 ms chunks to every kept track under `mutex_`, which samples and wait_for_all lock to read.
 */
#include "system/steadiness_probe.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sonaquill::test {
namespace {

// About 0.0208 ms per sample at 48 kHz, so a lag of 1440 samples reads as 30 ms.
constexpr double kMsPerSample = 1000.0 / kSteadinessRate;

// A pure 64-bit scrambler of its argument, so each noise sample depends on its index alone and
// every recording can be rebuilt exactly.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The bound is inclusive, so an exact zero is always silent.
bool silent(float x, const SteadinessOptions& o) { return std::fabs(x) <= o.silence; }

// Sum of a[i] * b[i] for i < n, in eight lanes the compiler may vectorize.
double dot(const float* a, const float* b, std::size_t n) {
  // The bulk of the sum is kept in eight float accumulators; only the tail of fewer than eight
  // samples is added in double.
  float lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  }
  double sum = 0;
  for (; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
  for (float lane : lanes) sum += lane;
  return sum;
}

// The start of a piece of `o.piece` samples in [s, end) with no silent run of o.min_gap in it.
std::optional<std::size_t> sounding_piece(const std::vector<float>& y, std::size_t s, std::size_t end,
                                          const SteadinessOptions& o) {
  // A silent stretch shorter than `o.min_gap` stays inside the piece, while a longer one pushes
  // `start` past each of its samples. With min_gap 48, a 30-sample dropout is kept and a 60-sample
  // one restarts the piece after it.
  std::size_t start = s;
  std::size_t run = 0;
  for (std::size_t i = s; i < end; ++i) {
    if (silent(y[i], o)) {
      if (++run >= o.min_gap) start = i + 1;
    } else {
      run = 0;
    }
    if (i + 1 - start >= o.piece) return start;
  }
  return std::nullopt;
}

struct Peak {
  std::size_t lag = 0;
  double match = -1;
};

}  // namespace

float steadiness_noise(std::uint64_t n) {
  // The top 24 bits give a value in [0, 2^24), scaled to [0, 0.5) and shifted to [-0.25, 0.25);
  // bits = 2^23 gives 0.
  const std::uint64_t bits = mix(n) >> 40;  // 24 bits
  return 0.5f * (static_cast<float>(bits) / static_cast<float>(1 << 24)) - 0.25f;
}

std::vector<std::optional<double>> latency_series(const std::vector<float>& input, const std::vector<float>& output,
                                                  const SteadinessOptions& o) {
  // Prefix sums let each lag's input energy over `o.piece` samples be found with two lookups
  // instead of another dot product.
  std::vector<double> energy(input.size() + 1, 0.0);  // energy[i]: sum of x^2 below i
  for (std::size_t i = 0; i < input.size(); ++i) energy[i + 1] = energy[i] + static_cast<double>(input[i]) * input[i];

  std::vector<std::optional<double>> series;
  std::optional<std::size_t> last;
  const std::size_t end = std::min(input.size(), output.size());
  // Only whole windows inside the shorter vector count: from 48000, window 4800 and 384000 samples
  // give 70 windows.
  for (std::size_t s = o.from; s + o.window <= end; s += o.window) {
    const std::optional<std::size_t> p = sounding_piece(output, s, s + o.window, o);
    if (!p) {
      // An empty entry keeps the series indexed by window.
      series.emplace_back();
      continue;
    }
    const float* y = output.data() + *p;
    const double ey = dot(y, y, o.piece);
    // Correlates the output piece with the input `lag` samples earlier, giving -1..1; -1 on zero
    // energy so silent input never wins. `lag` never exceeds `*p`, so `q` stays in range.
    auto match_at = [&](std::size_t lag) {
      const std::size_t q = *p - lag;
      const double ex = energy[q + o.piece] - energy[q];
      if (ex <= 0 || ey <= 0) return -1.0;
      return dot(input.data() + q, y, o.piece) / std::sqrt(ex * ey);
    };
    auto search = [&](std::size_t lo, std::size_t hi) {
      Peak best;
      for (std::size_t lag = lo; lag <= hi; ++lag) {
        const double m = match_at(lag);
        // A strict comparison keeps the lowest lag among equal matches.
        if (m > best.match) best = {lag, m};
      }
      return best;
    };
    const std::size_t highest = std::min(o.max_lag, *p);
    Peak best;
    // The 50 ms neighbourhood of the last lag is tried first; the full search up to `highest` runs
    // only when that finds no match of `o.min_match`, as after a 100 ms jump.
    if (last) best = search(*last > o.track_lag ? *last - o.track_lag : 0, std::min(highest, *last + o.track_lag));
    if (best.match < o.min_match) best = search(0, highest);
    if (best.match < o.min_match) {
      series.emplace_back();
      continue;
    }
    // A parabola through the peak and its neighbours places it between samples.
    double lag = static_cast<double>(best.lag);
    // Both neighbours must lie in [0, highest]. For l 0.8, peak 1.0, r 0.9: curve -0.3, so the lag
    // moves +0.167 samples toward r.
    if (best.lag > 0 && best.lag < highest) {
      const double l = match_at(best.lag - 1);
      const double r = match_at(best.lag + 1);
      const double curve = l - 2 * best.match + r;
      if (curve < 0) lag += 0.5 * (l - r) / curve;
    }
    // The integer peak, not the refined one, centres the next window's tracking search.
    last = best.lag;
    series.emplace_back(lag);
  }
  return series;
}

std::vector<std::pair<std::size_t, std::size_t>> silent_runs(const std::vector<float>& samples,
                                                             const SteadinessOptions& o) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t start = 0;
  bool in_run = false;
  // Running to `samples.size()` treats the end as sound, closing a run that reaches it; with
  // min_gap 48, [100,148) is kept and [100,147) dropped.
  for (std::size_t i = o.from; i <= samples.size(); ++i) {
    const bool quiet = i < samples.size() && silent(samples[i], o);
    if (quiet && !in_run) {
      start = i;
      in_run = true;
    } else if (!quiet && in_run) {
      if (i - start >= o.min_gap) runs.emplace_back(start, i);
      in_run = false;
    }
  }
  return runs;
}

Spread spread_of(const std::vector<std::optional<double>>& series) {
  std::vector<double> values;
  for (const auto& v : series)
    if (v) values.push_back(*v);
  Spread s;
  s.count = values.size();
  if (values.empty()) {
    // NaN marks an empty series, which describe prints as nan.
    s.p50 = s.p95 = s.min = s.max = s.first = s.last = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  // First and last are taken in window order, before sorting.
  s.first = values.front();
  s.last = values.back();
  std::ranges::sort(values);
  auto at = [&](double q) {
    // Index floor(q*n), capped at n-1: for 70 values p50 is index 35 and p95 index 66.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  s.p50 = at(0.5);
  s.p95 = at(0.95);
  s.min = values.front();
  s.max = values.back();
  return s;
}

TrackFigures analyse_track(std::string name, const std::vector<float>& input, const std::vector<float>& output,
                           const SteadinessOptions& o) {
  TrackFigures f;
  f.name = std::move(name);
  const std::vector<std::optional<double>> lags = latency_series(input, output, o);
  for (const auto& lag : lags) f.latency_ms.push_back(lag ? std::optional<double>(*lag * kMsPerSample) : std::nullopt);
  f.latency = spread_of(f.latency_ms);
  // Matched windows over all windows, e.g. 69 of 70; 0 when there were no windows.
  f.matched_share = lags.empty() ? 0.0 : static_cast<double>(f.latency.count) / static_cast<double>(lags.size());

  // The input's silent runs, widened by 2 ms for the latency's uncertainty around a gap.
  SteadinessOptions whole = o;
  // Input silence before the first window is needed too, since the lag maps output runs back to
  // earlier input.
  whole.from = 0;
  const std::vector<std::pair<std::size_t, std::size_t>> quiet_input = silent_runs(input, whole);
  // 96 samples at 48 kHz.
  const std::size_t slack = 2 * kSteadinessRate / 1000;
  auto input_silence = [&](std::size_t from, std::size_t to) {
    std::size_t covered = 0;
    for (auto [a, b] : quiet_input) {
      const std::size_t lo = std::max(a > slack ? a - slack : 0, from);
      const std::size_t hi = std::min(b + slack, to);
      if (hi > lo) covered += hi - lo;
    }
    return covered;
  };
  // The latency in force at sample i: the last window's at or before it, else the next one's.
  auto lag_at = [&](std::size_t i) -> std::optional<double> {
    if (lags.empty()) return std::nullopt;
    // Samples before `o.from` use window 0; later ones are clamped to the last window.
    const std::size_t w = i < o.from ? 0 : std::min(lags.size() - 1, (i - o.from) / o.window);
    // Counts `k` down from `w` to 0 without wrapping below zero.
    for (std::size_t k = w + 1; k-- > 0;)
      if (lags[k]) return lags[k];
    for (std::size_t k = w + 1; k < lags.size(); ++k)
      if (lags[k]) return lags[k];
    return std::nullopt;
  };

  const std::size_t end = std::min(input.size(), output.size());
  for (auto [a, b] : silent_runs(output, o)) {
    // The output may run past the input; only the shared span is judged.
    b = std::min(b, end);
    if (b <= a) continue;
    const std::size_t length = b - a;
    if (const auto lag = lag_at(a)) {
      const auto shift = static_cast<std::size_t>(std::lround(*lag));
      // The run counts as the input's own when at least half of it, shifted back by the lag, lies
      // in widened input silence; `a >= shift` keeps the subtraction from wrapping.
      if (a >= shift && input_silence(a - shift, b - shift) * 2 >= length) {
        ++f.input_gaps;
        continue;
      }
    }
    // A run with no latency anywhere is a real gap: an all-silent output from 1 s to 8 s gives one
    // gap of 7000 ms.
    ++f.gaps;
    f.silent_ms += static_cast<double>(length) * kMsPerSample;
    f.longest_gap_ms = std::max(f.longest_gap_ms, static_cast<double>(length) * kMsPerSample);
  }
  return f;
}

PairFigures compare_pair(const TrackFigures& a, const TrackFigures& b, double offset_ms) {
  PairFigures p;
  std::vector<double> errors;
  for (std::size_t w = 0; w < std::min(a.latency_ms.size(), b.latency_ms.size()); ++w) {
    if (!a.latency_ms[w] || !b.latency_ms[w]) continue;
    // Windows are paired by index; a window missing in either track is skipped.
    const double e = *b.latency_ms[w] - *a.latency_ms[w] - offset_ms;
    errors.push_back(e);
    p.max_error_ms = std::max(p.max_error_ms, std::fabs(e));
  }
  p.compared = errors.size();
  if (!errors.empty()) {
    // For an even count this takes the upper of the two middle errors.
    std::ranges::nth_element(errors, errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2));
    p.median_error_ms = errors[errors.size() / 2];
  }
  return p;
}

std::string describe(const std::vector<TrackFigures>& tracks) {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line, "%-14s %8s %6s %9s %8s %7s | %8s %8s %8s %8s %8s %8s\n", "track", "matched", "gaps",
                "silent_ms", "long_ms", "in_gaps", "lat_p50", "lat_p95", "lat_min", "lat_max", "first", "last");
  text += line;
  for (const TrackFigures& f : tracks) {
    std::snprintf(line, sizeof line, "%-14s %7.1f%% %6zu %9.1f %8.1f %7zu | %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n",
                  f.name.c_str(), 100.0 * f.matched_share, f.gaps, f.silent_ms, f.longest_gap_ms, f.input_gaps,
                  f.latency.p50, f.latency.p95, f.latency.min, f.latency.max, f.latency.first, f.latency.last);
    text += line;
  }
  return text;
}

std::expected<std::unique_ptr<BusRecorder>, std::string> BusRecorder::start(const std::string& source, int channels,
                                                                            std::vector<int> kept) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSteadinessRate, static_cast<std::uint8_t>(channels)};
  pa_channel_map map;
  // The bus's own map (aux0...): the server passes the channels through untouched.
  if (pa_channel_map_init_auto(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_AUX) == nullptr)
    return std::unexpected("no channel map for " + std::to_string(channels) + " channels");
  const auto unset = static_cast<std::uint32_t>(-1);
  // Every field is left to the server except fragsize, set to 10 ms of frames to match the chunk
  // `run` reads.
  pa_buffer_attr attr{unset, unset, unset, unset, static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec))};
  int error = 0;
  // A null server name lets libpulse find the server itself, which honours PULSE_SERVER.
  pa_simple* connection = pa_simple_new(nullptr, "sonaquill-steadiness-recorder", PA_STREAM_RECORD, source.c_str(),
                                        "bus", &spec, &map, &attr, &error);
  if (connection == nullptr) return std::unexpected("cannot record " + source + ": " + pa_strerror(error));
  // The constructor is private, so the object is made with `new` here.
  std::unique_ptr<BusRecorder> recorder(new BusRecorder());
  recorder->connection_ = connection;
  recorder->channels_ = channels;
  recorder->kept_ = std::move(kept);
  recorder->tracks_.resize(recorder->kept_.size());
  // Room for 120 s per track keeps reallocation out of the locked append for recordings up to that
  // length.
  for (auto& track : recorder->tracks_) track.reserve(static_cast<std::size_t>(kSteadinessRate) * 120);
  // The raw pointer stays valid because the destructor joins the thread before the object is
  // freed.
  recorder->thread_ = std::thread([r = recorder.get()] { r->run(); });
  return recorder;
}

void BusRecorder::run() {
  auto* connection = static_cast<pa_simple*>(connection_);
  // 480 frames, 10 ms; pa_simple_read blocks until the whole chunk is filled.
  const std::size_t frames = kSteadinessRate / 100;
  std::vector<float> chunk(frames * static_cast<std::size_t>(channels_));
  while (!stop_) {
    int error = 0;
    // On a read error the thread ends and the tracks stop growing.
    if (pa_simple_read(connection, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    std::lock_guard lock(mutex_);
    for (std::size_t t = 0; t < kept_.size(); ++t) {
      for (std::size_t i = 0; i < frames; ++i)
        tracks_[t].push_back(chunk[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(kept_[t])]);
    }
  }
}

BusRecorder::~BusRecorder() {
  // The thread sees the flag only between reads, so joining may wait for one more chunk; the
  // connection is freed only after the join, since the thread uses it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  pa_simple_free(static_cast<pa_simple*>(connection_));
}

std::size_t BusRecorder::size() const {
  std::lock_guard lock(mutex_);
  // Every track gains the same frames under one lock, so track 0's length is every track's.
  return tracks_.empty() ? 0 : tracks_[0].size();
}

std::vector<float> BusRecorder::samples(std::size_t track, std::size_t from, std::size_t to) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls without the lock for up to 10 s; `track` must be below the number of kept channels.
  while (size() < to && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard lock(mutex_);
  const std::vector<float>& data = tracks_[track];
  to = std::min(to, data.size());
  if (from >= to) return {};
  return {data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::optional<std::size_t> BusRecorder::wait_for_all(std::size_t from, int timeout_ms) const {
  const SteadinessOptions o;
  // 960 frames, 20 ms, scanned with the same run rule as sounding_piece under default options.
  const std::size_t need = kSteadinessRate / 50;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::optional<std::size_t> all = from;
    {
      std::lock_guard lock(mutex_);
      for (const std::vector<float>& data : tracks_) {
        std::optional<std::size_t> found;
        std::size_t start = from;
        std::size_t run = 0;
        for (std::size_t i = from; i < data.size() && !found; ++i) {
          if (silent(data[i], o)) {
            if (++run >= o.min_gap) start = i + 1;
          } else {
            run = 0;
          }
          if (i + 1 >= start + need) found = start;
        }
        // The answer is the latest of the tracks' starts, e.g. 1500 when one sounds from 1000 and
        // another from 1500; any track without one gives none.
        all = found ? std::optional(std::max(*all, *found)) : std::nullopt;
        if (!all) break;
      }
    }
    if (all) return all;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // pid 0 asks for the calling thread's mask; the fallback is the machine's count, at least 1.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

BusyLoops::BusyLoops(unsigned count) {
  // At least one thread is started, even for a count of 0.
  for (unsigned i = 0; i < std::max(count, 1u); ++i) {
    threads_.emplace_back([this] {
      std::uint64_t x = 1;
      while (!stop_.load(std::memory_order_relaxed)) x = mix(x);
      volatile std::uint64_t sink = x;
      (void)sink;
    });
  }
}

BusyLoops::~BusyLoops() {
  stop_ = true;
  for (auto& t : threads_) t.join();
}

}  // namespace sonaquill::test
