/*
 * Checks that clamp_unit keeps a volume in 0 to 1, sending out-of-range and infinite values to the
 * nearer end and NaN to 0.
 */
#include "common/unit_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonaquill {
namespace {

TEST(ClampUnit, KeepsVolumesInRangeAndNeverGivesNegativeZeroOrNaN) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::pair<float, float> cases[] = {
      {0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f},  {-0.0f, 0.0f},         {-0.25f, 0.0f},
      {1.5f, 1.0f}, {kInf, 1.0f}, {-kInf, 0.0f}, {std::nanf(""), 0.0f},
  };
  for (auto [given, kept] : cases) {
    const float result = clamp_unit(given);
    EXPECT_EQ(result, kept) << given;
    // EXPECT_EQ counts -0.0 equal to 0.0, so the sign bit is checked on its own.
    EXPECT_FALSE(std::signbit(result)) << given;
  }
}

}  // namespace
}  // namespace sonaquill
