/*
 * Turns an AudioError into the text the user sees, a fixed prefix chosen by its kind followed by
 * its detail. display, device_id_not_found and audio_error_to_reply all build on
 * audio_error_prefix, so every reply text carries one of these prefixes.
 */
#include "common/audio_error.h"

namespace sonaquill {

std::string_view audio_error_prefix(AudioError::Kind kind) {
  switch (kind) {
    case AudioError::DeviceNotFound: return "Audio device not found: ";
    case AudioError::DeviceUnavailable: return "Audio device unavailable or disconnected: ";
    case AudioError::UnsupportedFormat: return "Unsupported audio format or sample rate: ";
    case AudioError::StreamInit: return "Audio stream initialization failed: ";
    case AudioError::CoreAudio: return "Windows Core Audio initialization error: ";
    case AudioError::Persistence: return "Persistence or configuration error: ";
    case AudioError::Notification: return "Device notification error: ";
    case AudioError::Validation: return "Validation error: ";
    case AudioError::Internal: return "Internal audio engine error: ";
  }
  // A kind byte outside the nine enumerators skips every case and gets the Internal prefix.
  return "Internal audio engine error: ";
}

std::string AudioError::display() const {
  std::string text(audio_error_prefix(kind));
  text += detail;
  return text;
}

// For id "abc" the display text reads "Audio device not found: Device ID abc not found".
AudioError device_id_not_found(std::string_view device_id) {
  std::string detail = "Device ID ";
  detail += device_id;
  detail += " not found";
  return AudioError{AudioError::DeviceNotFound, std::move(detail)};
}

std::string audio_error_to_reply(const AudioError& error) { return error.display(); }

}  // namespace sonaquill
