/*
 * Translates between device mix formats and the library's configuration types.
 * device_config_from_format classifies the encoding through encoding_of and picks a sample format
 * from the container size. channel_mask_of reads the extensible mask when there is one, and
 * stream_format builds the extensible format a stream opens with. The reading and writing sides
 * share the PCM and float sub-format GUIDs.
 */
#include "adapters/win32/sound/wave_format.h"

#include <optional>

namespace sonaquill::win32 {
namespace {

using audio_io::DefaultConfigError;
using audio_io::SampleFormat;

// Declared here rather than taken from the SDK's libraries, which leave them undefined unless
// a translation unit defines every GUID of the header.
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

enum class Encoding { Pcm, Float, Other };

Encoding encoding_of(const WAVEFORMATEX& format) {
  if (format.wFormatTag == WAVE_FORMAT_PCM) return Encoding::Pcm;
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return Encoding::Float;
  // The extensible fields are read only when cbSize covers them, which is 22 bytes beyond
  // WAVEFORMATEX. A shorter extensible format counts as Other.
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (IsEqualGUID(extensible.SubFormat, kSubtypePcm)) return Encoding::Pcm;
    if (IsEqualGUID(extensible.SubFormat, kSubtypeFloat)) return Encoding::Float;
  }
  return Encoding::Other;
}

}  // namespace

std::expected<audio_io::DeviceConfig, DefaultConfigError> device_config_from_format(const WAVEFORMATEX& format) {
  std::optional<SampleFormat> sample;
  // The container size decides, not the extensible valid bits. A 32-bit container holding 24 valid
  // bits maps to I32, and 24-bit packed PCM maps to nothing.
  switch (encoding_of(format)) {
    case Encoding::Pcm:
      if (format.wBitsPerSample == 8) sample = SampleFormat::U8;
      if (format.wBitsPerSample == 16) sample = SampleFormat::I16;
      if (format.wBitsPerSample == 32) sample = SampleFormat::I32;
      if (format.wBitsPerSample == 64) sample = SampleFormat::I64;
      break;
    case Encoding::Float:
      if (format.wBitsPerSample == 32) sample = SampleFormat::F32;
      if (format.wBitsPerSample == 64) sample = SampleFormat::F64;
      break;
    case Encoding::Other: break;
  }
  if (!sample) return std::unexpected(DefaultConfigError{DefaultConfigError::StreamTypeNotSupported, {}});
  return audio_io::DeviceConfig{format.nChannels, static_cast<std::uint32_t>(format.nSamplesPerSec), *sample};
}

DWORD channel_mask_of(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE ||
      format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    return 0;
  }
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).dwChannelMask;
}

WAVEFORMATEXTENSIBLE stream_format(audio_io::StreamConfig config, SampleFormat sample, DWORD channel_mask) {
  // Only F32 gives float samples; every other sample format is written as 16-bit PCM. For 2
  // channels at 48000 Hz in F32, nBlockAlign is 8 and nAvgBytesPerSec is 384000.
  const bool is_float = sample == SampleFormat::F32;
  const WORD bits = is_float ? 32 : 16;
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = config.channels;
  format.Format.nSamplesPerSec = config.sample_rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(config.channels * bits / 8);
  format.Format.nAvgBytesPerSec = config.sample_rate * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask = channel_mask;
  format.SubFormat = is_float ? kSubtypeFloat : kSubtypePcm;
  return format;
}

}  // namespace sonaquill::win32
