#include "audio/reader_pace.h"

#include <algorithm>
#include <cmath>

namespace sonaquill {
namespace {

constexpr double kNsPerSecond = 1e9;
// A reader this far off, or held this long by a late capture, has stopped rather than drifted.
constexpr std::int64_t kStoppedNs = 100'000'000;
// What a waiting reader may stand ahead of the common distance beyond its buffer: the
// capture's and the threads' jitter.
constexpr double kAheadSlackNs = 2e6;
// Buffers requested less than this apart belong to one wake-up of the stream.
constexpr std::int64_t kBurstNs = 1'000'000;
// Time constant of the error's smoothing, and the time in which a smoothed error is read away.
constexpr double kSmoothingNs = 5e8;
constexpr double kCorrectionNs = 5e8;
// An error beyond kJumpNs must be seen on this many buffers in a row before the reader jumps:
// one late timestamp is not a stall.
constexpr int kJumpAfterBuffers = 2;
// How long after a reader starts (or jumps) it follows changes of the target by moving, and
// how briefly its error is smoothed meanwhile.
constexpr std::int64_t kSettlingNs = 1'000'000'000;
constexpr double kSettlingSmoothingNs = 150e6;

// Records `error_ns` among the latest raw errors and returns their median.
double recent_median(ReaderPace& pace, double error_ns) {
  auto& recent = pace.recent_ns;
  std::copy_backward(recent.begin(), recent.end() - 1, recent.end());
  recent[0] = error_ns;
  pace.recent_count = std::min(pace.recent_count + 1, recent.size());
  auto sorted = recent;
  const std::size_t n = pace.recent_count;
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

void pace_reader(ReaderPace& pace, MixBuffer::Locked& ring, std::int64_t now_ns, double buffer_ns, double early_ns) {
  ring.note_reader_buffer(buffer_ns);
  const std::uint64_t written = ring.write_pos();
  const double rate = ring.source_rate();
  if (written == 0) return;  // nothing to be behind of yet

  const double since_write = static_cast<double>(std::max<std::int64_t>(0, now_ns - ring.write_time_ns()));
  const double writer_now = static_cast<double>(written) + since_write * rate / kNsPerSecond;

  // A clock that has not moved at all (a test's frozen clock) starts no burst.
  const std::int64_t since_call = now_ns - pace.last_call_ns;
  const bool in_burst = pace.anchored && since_call > 0 && since_call < kBurstNs;
  if (!in_burst) {
    pace.burst_frames = 0.0;
    pace.burst_early_ns = early_ns;
  }
  // Where the burst's first buffer should read: the common distance behind the writer, and
  // further back by what it plays sooner than usual. Later buffers of the burst follow it.
  const double aim = writer_now - (ring.target_lag_ns() + pace.burst_early_ns) * rate / kNsPerSecond;
  pace.ahead_ns = (static_cast<double>(pace.read_pos) + pace.frac - aim) * kNsPerSecond / rate;

  if (!in_burst && pace.catching_up && !pace.held) pace.catching_up = false;
  if (pace.anchored && (pace.held || pace.catching_up) && now_ns - pace.episode_from_ns < kStoppedNs) return;
  // Where the reader stood when this wake-up began: later buffers of a burst play later by
  // just as much as they read further.
  const double reader = static_cast<double>(pace.read_pos) + pace.frac - pace.burst_frames;
  const double error_ns = (aim - reader) * kNsPerSecond / rate;

  if (pace.anchored && std::fabs(error_ns) <= static_cast<double>(kJumpNs)) {
    pace.beyond = 0;
    // While the target itself settles (the capture's first writes, the readers' first
    // buffers) the error is smoothed briefly and a reader keeps to it by moving at once,
    // rather than by reading faster for seconds.
    const bool settling = now_ns < pace.settle_until_ns;
    if (!in_burst) {
      const double dt = static_cast<double>(std::max<std::int64_t>(0, since_call));
      const double smoothing = settling ? kSettlingSmoothingNs : kSmoothingNs;
      pace.error_ns += (recent_median(pace, error_ns) - pace.error_ns) * std::min(1.0, dt / smoothing);
    }
    if (settling && std::fabs(pace.error_ns) > kSettleNs) {
      const auto frames = static_cast<std::int64_t>(std::llround(pace.error_ns * rate / kNsPerSecond));
      pace.read_pos = static_cast<std::uint64_t>(static_cast<std::int64_t>(pace.read_pos) + frames);
      const double moved_ns = static_cast<double>(frames) * kNsPerSecond / rate;
      pace.error_ns -= moved_ns;
      for (double& e : pace.recent_ns) e -= moved_ns;
      pace.ratio = 1.0;
      return;
    }
    const double size = std::fabs(pace.error_ns);
    if (!pace.correcting && size > kCorrectAboveNs) pace.correcting = true;
    if (pace.correcting && size < kSettleNs) {
      // Back to whole frames: a move of less than one frame, inaudible.
      pace.correcting = false;
      if (pace.frac >= 0.5) ++pace.read_pos;
      pace.frac = 0.0;
    }
    pace.ratio =
        pace.correcting ? 1.0 + std::clamp(pace.error_ns / kCorrectionNs, -kMaxRateDeviation, kMaxRateDeviation) : 1.0;
    return;
  }
  // Keep reading as before, unless the reader is so far off that it can only have stopped (a
  // pause, a long stall): then what it would read is stale.
  if (pace.anchored && ++pace.beyond < kJumpAfterBuffers && std::fabs(error_ns) < static_cast<double>(kStoppedNs))
    return;

  // (Re)anchor at the target distance; a reader that would start before the first frame
  // waits, reading silence in place, until the capture has written enough.
  const double start = aim + pace.burst_frames;
  if (start < 0.0) {
    pace.anchored = false;
    return;
  }
  pace.settle_until_ns = now_ns + kSettlingNs;
  pace.read_pos = static_cast<std::uint64_t>(std::llround(start));  // whole frames: see kSettleNs
  pace.frac = 0.0;
  pace.anchored = true;
  pace.held = false;
  pace.catching_up = false;
  pace.correcting = false;
  pace.beyond = 0;
  pace.error_ns = 0.0;
  pace.recent_count = 0;
  pace.ratio = 1.0;
}

bool may_hold(const ReaderPace& pace, std::int64_t now_ns, double buffer_ns) {
  // A settling reader follows the target by moving, which a wait would hide from it.
  if (now_ns < pace.settle_until_ns) return false;
  // Checked when the wait begins; a buffer finished later is the rest of that one.
  if (!pace.held && pace.ahead_ns > buffer_ns + kAheadSlackNs) return false;
  return !pace.held || now_ns - pace.hold_from_ns < kHoldNs;
}

void note_read(ReaderPace& pace, std::int64_t now_ns, double source_frames, bool cut_short) {
  pace.burst_frames += source_frames;
  pace.last_call_ns = now_ns;
  if (cut_short && !pace.held) {
    if (!pace.catching_up) pace.episode_from_ns = now_ns;
    pace.held = true;
    pace.hold_from_ns = now_ns;
  } else if (!cut_short && pace.held) {
    pace.held = false;
    pace.catching_up = true;
  }
}

}  // namespace sonaquill
