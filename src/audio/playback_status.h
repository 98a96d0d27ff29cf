#pragma once

#include <cstdint>

namespace sonaquill {

// The engine's transport status. Codes are fixed: the playback state writes 0 as "stopped",
// 1 as "playing" and anything else as "paused".
enum class PlaybackStatus : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

}  // namespace sonaquill
