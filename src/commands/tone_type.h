#pragma once

#include <cstdint>

namespace sonaquill {

// The selected playback source. Only SystemLoopback has a sound source (the loopback
// capture); the others play silence.
enum class ToneType : std::uint8_t {
  SystemLoopback,
  MelodyArpeggio,
  MajorChord,
  Sine440,
  Sine880,
  PinkNoise,
  WhiteNoise,
};

}  // namespace sonaquill
