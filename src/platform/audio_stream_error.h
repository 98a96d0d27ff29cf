#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace sonaquill {

// The audio device I/O library's texts, shared by every error value of that port.
inline constexpr std::string_view kDeviceNotAvailableText =
    "The requested device is no longer available. For example, it has been unplugged.";

inline std::string backend_specific_error_text(std::string_view description) {
  std::string text = "A backend-specific error has occurred: ";
  text.append(description);
  return text;
}

// A failure of a running stream, handed to its error callback: the device went away, or
// the back end failed with its own description.
struct AudioStreamError {
  enum Kind : std::uint8_t { DeviceNotAvailable, BackendSpecific };

  Kind kind = DeviceNotAvailable;
  std::string description;  // BackendSpecific only

  static AudioStreamError device_not_available() { return {DeviceNotAvailable, {}}; }
  static AudioStreamError backend_specific(std::string description) {
    return {BackendSpecific, std::move(description)};
  }

  // The library's wording of the failure.
  std::string text() const {
    return kind == DeviceNotAvailable ? std::string(kDeviceNotAvailableText) : backend_specific_error_text(description);
  }

  friend bool operator==(const AudioStreamError&, const AudioStreamError&) = default;
};

}  // namespace sonaquill
