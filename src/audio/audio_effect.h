#pragma once

#include <cstdint>

namespace sonaquill {

// Per-device effect code, stored as its 32-bit value in a stream's effect cell. Codes
// outside this list play as None.
enum class AudioEffect : std::uint32_t {
  None = 0,
  Spatial3d = 1,
  BassBoost = 2,
  ConcertHall = 3,
  VocalClarity = 4,
};

constexpr std::uint32_t audio_effect_code(AudioEffect effect) { return static_cast<std::uint32_t>(effect); }

}  // namespace sonaquill
