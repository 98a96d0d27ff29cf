#pragma once

namespace sonaquill {

// A volume or gain clamped to [0, 1]. NaN and -0.0 come out as 0.0, so a stored or
// applied value is always a plain number in range.
constexpr float clamp_unit(float value) {
  if (!(value > 0.0f)) return 0.0f;
  return value < 1.0f ? value : 1.0f;
}

}  // namespace sonaquill
