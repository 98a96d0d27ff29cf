#pragma once

#include <string_view>

// The sound machine that tests/adapters/win32/wine_fixture.sh builds behind wine: null sinks of a
// private PulseAudio daemon, which wine shows as render endpoints named by their descriptions
// (and their monitors as capture endpoints "Monitor of ..."). Keep the two files in step.

namespace sonaquill::win32::test {

// float32, 48000 Hz, 2 channels; the server's default sink; form factor "speaker".
inline constexpr std::string_view kSpeakersSink = "Speakers (Test)";
inline constexpr std::string_view kSpeakersMonitor = "Monitor of Speakers (Test)";
// s16, 44100 Hz, 2 channels.
inline constexpr std::string_view kUsbSink = "USB DAC";
// A virtual cable: listed under the product's name.
inline constexpr std::string_view kCableSink = "Virtual Cable A";
// Left out of every list.
inline constexpr std::string_view kSixteenChannelSink = "Line 1 (16ch)";
// Unloaded by the command in SONAQUILL_UNPLUG_COMMAND while a test plays on it.
inline constexpr std::string_view kUnplugSink = "Unplug Test";
inline constexpr std::string_view kUnplugCommandVariable = "SONAQUILL_UNPLUG_COMMAND";

// wine's own endpoint for the server's default sink; the default for every role.
inline constexpr std::string_view kWineDefaultEndpoint = "PulseAudio";

}  // namespace sonaquill::win32::test
