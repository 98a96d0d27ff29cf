#pragma once

#include <windows.h>
#include <mmreg.h>

#include <expected>

#include "platform/audio_io.h"

namespace sonaquill::win32 {

// A device's mix format as the library reports it: channels, rate and one of the ten sample
// formats, by the format tag (PCM, IEEE float, or the extensible form's sub-format) and the
// container size. PCM of 8 bits is unsigned; other sizes and tags are not supported.
std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> device_config_from_format(
    const WAVEFORMATEX& format);

// The extensible format a stream is opened with: the configuration's channels and rate,
// 32-bit float or 16-bit integer samples. `channel_mask` is the mix format's when the channel
// counts agree, else 0 (no assignment).
WAVEFORMATEXTENSIBLE stream_format(audio_io::StreamConfig config, audio_io::SampleFormat format, DWORD channel_mask);

// The mix format's channel mask, or 0 when it has none.
DWORD channel_mask_of(const WAVEFORMATEX& format);

}  // namespace sonaquill::win32
