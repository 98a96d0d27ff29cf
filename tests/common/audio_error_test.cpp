/*
 * Checks that each AudioError kind displays as a fixed prefix followed by the detail, and that the
 * command reply text is exactly that display.
 */
#include "common/audio_error.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

TEST(AudioError, DisplayIsPrefixThenDetailForEveryKind) {
  const std::pair<AudioError::Kind, const char*> prefixes[] = {
      {AudioError::DeviceNotFound, "Audio device not found: "},
      {AudioError::DeviceUnavailable, "Audio device unavailable or disconnected: "},
      {AudioError::UnsupportedFormat, "Unsupported audio format or sample rate: "},
      {AudioError::StreamInit, "Audio stream initialization failed: "},
      {AudioError::CoreAudio, "Windows Core Audio initialization error: "},
      {AudioError::Persistence, "Persistence or configuration error: "},
      {AudioError::Notification, "Device notification error: "},
      {AudioError::Validation, "Validation error: "},
      {AudioError::Internal, "Internal audio engine error: "},
  };
  // Kinds are listed in declaration order, so the counter checks that their values run 0 to 8 with
  // no gap.
  int code = 0;
  for (auto [kind, prefix] : prefixes) {
    EXPECT_EQ(static_cast<int>(kind), code++);
    EXPECT_EQ(AudioError(kind, "detail").display(), std::string(prefix) + "detail");
    EXPECT_EQ(AudioError(kind, "").display(), prefix);  // empty detail: prefix alone, blank kept
  }
}

TEST(AudioError, ReplyIsTheDisplayText) {
  // Nothing is added around the display text, neither the kind's number nor its name.
  EXPECT_EQ(audio_error_to_reply({AudioError::DeviceNotFound, "Device ID abc not found"}),
            "Audio device not found: Device ID abc not found");
  EXPECT_EQ(
      audio_error_to_reply({AudioError::Validation, "No output devices selected. Please check at least one device."}),
      "Validation error: No output devices selected. Please check at least one device.");
}

}  // namespace
}  // namespace sonaquill
