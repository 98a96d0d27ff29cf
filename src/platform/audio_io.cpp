/*
 * Gives the audio port's values their display texts: a name for each sample format, and the
 * library's own sentence for each error kind. Kinds without a fixed sentence fall back to the
 * backend-specific text, which puts the stored description after a fixed prefix.
 */
#include "platform/audio_io.h"

namespace sonaquill::audio_io {
namespace {

// The same text AudioStreamError gives, so a vanished device is worded alike in every error.
constexpr std::string_view kDeviceGone = kDeviceNotAvailableText;

std::string backend_text(const std::string& description) { return backend_specific_error_text(description); }

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Only for a value outside the enumeration; every named format returns above.
  return "?";
}

std::string BackendError::text() const { return backend_text(description); }

std::string DefaultConfigError::text() const {
  switch (kind) {
    case DeviceNotAvailable: return std::string(kDeviceGone);
    case StreamTypeNotSupported: return "The requested stream type is not supported by the device.";
    // Leaves the switch to use the description, as does any out-of-range kind.
    case BackendSpecific: break;
  }
  return backend_text(description);
}

std::string BuildStreamError::text() const {
  switch (kind) {
    case DeviceNotAvailable: return std::string(kDeviceGone);
    case StreamConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case InvalidArgument: return "The requested device does not support this capability (invalid argument)";
    case StreamIdOverflow: return "Adding a new stream ID would cause an overflow";
    case BackendSpecific: break;
  }
  return backend_text(description);
}

std::string StreamControlError::text() const {
  // Any other kind, BackendSpecific included, is worded from the description.
  if (kind == DeviceNotAvailable) return "the device associated with the stream is no longer available";
  return backend_text(description);
}

}  // namespace sonaquill::audio_io
