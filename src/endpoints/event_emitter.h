#pragma once

#include <string_view>

namespace sonaquill {

inline constexpr std::string_view kDeviceStateChangedEvent = "device-state-changed";
inline constexpr std::string_view kDefaultDeviceChangedEvent = "default-device-changed";

// Sends a named event to every page. Callable from any thread; never waits for a page.
// `payload_json` is one JSON value. Returns false when the event could not be sent; callers
// that drop events say so.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace sonaquill
