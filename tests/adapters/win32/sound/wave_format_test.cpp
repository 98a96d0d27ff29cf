/*
 * Tests the conversion between Windows wave formats and the library's device configuration.
 * device_config_from_format turns a format's tag (or its sub-format when the tag is extensible)
 * and container bits into a SampleFormat, and rejects any other pair with one fixed message.
 * stream_format builds an extensible format from channels, rate, sample type and speaker mask, and
 * channel_mask_of reads the mask back. The second test round-trips these through each other.
 */
#include "adapters/win32/sound/wave_format.h"

#include <gtest/gtest.h>

namespace sonaquill::win32::test {
namespace {

using audio_io::SampleFormat;

constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeAlaw = {0x00000006, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Every format here is 6 channels at 44.1 kHz with block align and byte rate left zero; the cases
// below still expect a configuration, so only tag, sub-format and bits vary between them.
WAVEFORMATEXTENSIBLE format(WORD tag, WORD bits, GUID sub_format = {}) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = tag;
  f.Format.nChannels = 6;
  f.Format.nSamplesPerSec = 44100;
  f.Format.wBitsPerSample = bits;
  // Only the extensible tag gets a cbSize and sub-format, so a plain tag's SubFormat stays zeroed.
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    f.Samples.wValidBitsPerSample = bits;
    f.SubFormat = sub_format;
  }
  return f;
}

// The mix format as one of the library's ten sample formats, by tag (or sub-format) and
// container size; what the engine plays is I16 and F32, and it names any other in its error.
TEST(WaveFormat, MixFormatsMapToTheLibrarysSampleFormats) {
  struct Case {
    WAVEFORMATEXTENSIBLE mix;
    std::optional<SampleFormat> expected;  // nullopt: the stream type is not supported
  };
  const Case cases[] = {
      {format(WAVE_FORMAT_PCM, 8), SampleFormat::U8},
      {format(WAVE_FORMAT_PCM, 16), SampleFormat::I16},
      {format(WAVE_FORMAT_PCM, 24), std::nullopt},
      {format(WAVE_FORMAT_PCM, 32), SampleFormat::I32},
      {format(WAVE_FORMAT_PCM, 64), SampleFormat::I64},
      {format(WAVE_FORMAT_IEEE_FLOAT, 32), SampleFormat::F32},
      {format(WAVE_FORMAT_IEEE_FLOAT, 64), SampleFormat::F64},
      {format(WAVE_FORMAT_IEEE_FLOAT, 16), std::nullopt},
      {format(WAVE_FORMAT_EXTENSIBLE, 16, kSubtypePcm), SampleFormat::I16},
      {format(WAVE_FORMAT_EXTENSIBLE, 32, kSubtypePcm), SampleFormat::I32},
      {format(WAVE_FORMAT_EXTENSIBLE, 32, kSubtypeFloat), SampleFormat::F32},
      {format(WAVE_FORMAT_EXTENSIBLE, 8, kSubtypeAlaw), std::nullopt},
      {format(WAVE_FORMAT_ADPCM, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    auto config = device_config_from_format(c.mix.Format);
    // Labels each case by tag and bits, for example "1/24" for 24-bit PCM, so a failing row can be
    // told apart.
    std::string what = std::to_string(c.mix.Format.wFormatTag) + "/" + std::to_string(c.mix.Format.wBitsPerSample);
    if (!c.expected) {
      ASSERT_FALSE(config.has_value()) << what;
      EXPECT_EQ(config.error().text(), "The requested stream type is not supported by the device.") << what;
      continue;
    }
    ASSERT_TRUE(config.has_value()) << what;
    EXPECT_EQ(*config, (audio_io::DeviceConfig{6, 44100, *c.expected})) << what;
  }
}

TEST(WaveFormat, StreamFormatIsConsistent) {
  for (auto [sample, bits] : {std::pair{SampleFormat::F32, 32}, {SampleFormat::I16, 16}}) {
    // With 6 channels of 32-bit floats, block align is 6 * 32 / 8 = 24 bytes and byte rate is
    // 44100 * 24 = 1,058,400.
    WAVEFORMATEXTENSIBLE f = stream_format({6, 44100}, sample, 0x3F);
    EXPECT_EQ(f.Format.nBlockAlign, 6 * bits / 8);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u * f.Format.nBlockAlign);
    EXPECT_EQ(f.dwChannelMask, 0x3Fu);
    EXPECT_EQ(channel_mask_of(f.Format), 0x3Fu);
    EXPECT_EQ(device_config_from_format(f.Format), (audio_io::DeviceConfig{6, 44100, sample})) << "reads back";
  }
  // A plain PCM format has no extension to hold a mask, so channel_mask_of reports 0 for it.
  EXPECT_EQ(channel_mask_of(format(WAVE_FORMAT_PCM, 16).Format), 0u) << "a plain format has no mask";
}

}  // namespace
}  // namespace sonaquill::win32::test
