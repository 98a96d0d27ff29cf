#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sonaquill {

// The one error type of the engine, the endpoint control and the command layer: a kind
// (codes 0..8 in declaration order) and a detail text formatted where the failure is found.
struct AudioError {
  enum Kind : std::uint8_t {
    DeviceNotFound,
    DeviceUnavailable,
    UnsupportedFormat,
    StreamInit,
    CoreAudio,
    Persistence,
    Notification,
    Validation,
    Internal,
  };

  Kind kind;
  std::string detail;

  // The kind's prefix (always ending in ": ") followed by the detail.
  std::string display() const;

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

std::string_view audio_error_prefix(AudioError::Kind kind);

// AudioError::DeviceNotFound for an id that no listed device has: "Device ID {id} not found".
AudioError device_id_not_found(std::string_view device_id);

// A failed command's answer: the error's display text, which the dispatcher sends as the
// call's rejection (a JSON string).
std::string audio_error_to_reply(const AudioError& error);

}  // namespace sonaquill
