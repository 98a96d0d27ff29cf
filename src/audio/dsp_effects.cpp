/*
 * The effect stage of one output stream: apply reads the effect code once per buffer and runs one
 * of four in-place routines on channels 0 and 1, leaving other channels as they were. The two
 * filters keep one-pole states in s0..s3; the two tap networks write both channels into circular
 * histories sharing one position. Each routine copies its state into locals and stores it back
 * after the buffer, so state carries across buffers and effect changes.
 */
#include "audio/dsp_effects.h"

#include "audio/audio_effect.h"

#include <utility>

namespace sonaquill {

namespace {

constexpr std::size_t N = EffectState::kHistoryLen;

// Every expression below is 32-bit float in the order written; it must not be reassociated
// or contracted, so that every build of the engine colours the sound identically (the build
// compiles the library with -ffp-contract=off and refuses fast-math flags).

inline float bass_step(float x, float& lp) {
  // One-pole low-pass moving 0.08 of the way to the input each sample; the output adds 0.45 of it
  // to the dry sample, e.g. x = 1, lp = 0 gives lp = 0.08 and output 1.036.
  lp = (x - lp) * 0.08f + lp;
  return 0.45f * lp + x;
}

inline float vocal_step(float x, float& lp1, float& lp2) {
  lp1 = (x - lp1) * 0.04f + lp1;
  // Stage 2 low-passes the remainder h of stage 1, so its state follows h rather than x.
  const float h = x - lp1 * 0.35f;
  lp2 = (h - lp2) * 0.28f + lp2;
  return h + 0.35f * lp2;
}

void spatial_3d(EffectState& st, float* s, std::size_t frames, std::size_t channels) {
  float* hl = st.history_left.data();
  float* hr = st.history_right.data();
  std::size_t pos = st.position;
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = s + f * channels;
    const float l = frame[0];
    const float r = frame[1];
    hl[pos] = l;
    hr[pos] = r;
    // The current frame is stored before the tap is read, 18 frames back; e.g. pos 5 gives k = (5
    // + 4800 - 18) % 4800 = 4787. Adding N first keeps the unsigned sum from wrapping.
    const std::size_t k = (pos + N - 18) % N;
    pos = (pos + 1) % N;
    const float mid = (l + r) * 0.5f;
    const float side = ((l - r) * 0.5f) * 1.45f;
    // Each side gets the other channel's delayed sample plus the widened mid/side pair, all scaled
    // by 0.88.
    frame[0] = (0.22f * hr[k] + (mid + side)) * 0.88f;
    frame[1] = (0.22f * hl[k] + (mid - side)) * 0.88f;
  }
  st.position = pos;
}

void concert_hall(EffectState& st, float* s, std::size_t frames, std::size_t channels) {
  float* hl = st.history_left.data();
  float* hr = st.history_right.data();
  std::size_t pos = st.position;
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = s + f * channels;
    const float l = frame[0];
    const float r = frame[1];
    hl[pos] = l;
    hr[pos] = r;
    // Taps 1200, 2400 and 3800 frames back, 25, 50 and about 79 ms at 48000 Hz; e.g. pos 0 gives a
    // 3600, b 2400, c 1000. Tap b reads the opposite channel.
    const std::size_t a = (N + pos - 1200) % N;
    const std::size_t b = (N + pos - 2400) % N;
    const std::size_t c = (N + pos - 3800) % N;
    pos = (pos + 1) % N;
    frame[0] = l * 0.82f + ((0.25f * hl[a] + 0.18f * hr[b]) + 0.12f * hl[c]);
    frame[1] = r * 0.82f + ((0.25f * hr[a] + 0.18f * hl[b]) + 0.12f * hr[c]);
  }
  st.position = pos;
}

void bass_boost(EffectState& st, float* s, std::size_t len, std::size_t channels) {
  float s0 = st.s0;
  float s1 = st.s1;
  if (channels == 1) {
    for (std::size_t i = 0; i < len; ++i) s[i] = bass_step(s[i], s0);
  } else {
    // Whole frames only: a trailing partial frame and channels past 1 keep their input.
    const std::size_t frames = len / channels;
    for (std::size_t f = 0; f < frames; ++f) {
      float* frame = s + f * channels;
      frame[0] = bass_step(frame[0], s0);
      frame[1] = bass_step(frame[1], s1);
    }
  }
  st.s0 = s0;
  st.s1 = s1;
}

void vocal_clarity(EffectState& st, float* s, std::size_t len, std::size_t channels) {
  float s0 = st.s0, s1 = st.s1, s2 = st.s2, s3 = st.s3;
  if (channels == 1) {
    for (std::size_t i = 0; i < len; ++i) s[i] = vocal_step(s[i], s0, s2);
  } else {
    const std::size_t frames = len / channels;
    for (std::size_t f = 0; f < frames; ++f) {
      float* frame = s + f * channels;
      frame[0] = vocal_step(frame[0], s0, s2);
      frame[1] = vocal_step(frame[1], s1, s3);
    }
  }
  st.s0 = s0;
  st.s1 = s1;
  st.s2 = s2;
  st.s3 = s3;
}

}  // namespace

EffectState::EffectState(std::shared_ptr<const std::atomic<std::uint32_t>> effect_cell)
    : history_left(kHistoryLen, 0.0f), history_right(kHistoryLen, 0.0f), effect(std::move(effect_cell)) {}

void EffectState::apply(std::span<float> samples, std::size_t channels) {
  const std::size_t len = samples.size();
  if (len == 0 || channels == 0) return;
  const std::uint32_t code = effect->load();
  float* s = samples.data();
  // The tap networks need a stereo pair; the filters run on mono too.
  const bool has_pair = channels >= 2 && len >= channels;
  switch (static_cast<AudioEffect>(code)) {
    case AudioEffect::Spatial3d:
      if (has_pair) spatial_3d(*this, s, len / channels, channels);
      break;
    case AudioEffect::BassBoost: bass_boost(*this, s, len, channels); break;
    case AudioEffect::ConcertHall:
      if (has_pair) concert_hall(*this, s, len / channels, channels);
      break;
    case AudioEffect::VocalClarity: vocal_clarity(*this, s, len, channels); break;
    case AudioEffect::None:
    default: break;
  }
}

}  // namespace sonaquill
