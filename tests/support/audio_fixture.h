#pragma once

#include <optional>
#include <string>

#include "adapters/fake/sound/audio_io.h"
#include "endpoints/audio_device.h"
#include "platform/audio_io.h"

namespace sonaquill::test {

inline constexpr audio_io::DeviceConfig kStereoF32{2, 48000, audio_io::SampleFormat::F32};
inline constexpr audio_io::DeviceConfig kStereoI16{2, 48000, audio_io::SampleFormat::I16};

// A scripted endpoint whose key is its name prefixed with "key:".
inline fake::FakeAudioDevice endpoint(const std::string& name, audio_io::DeviceConfig config = kStereoF32) {
  return {"key:" + name, name, config};
}

inline std::string key_of(const std::string& name) { return "key:" + name; }

// A selected device record as the device list gives it.
inline AudioDevice record(const std::string& id, const std::string& name, DeviceType type = DeviceType::Usb) {
  AudioDevice d;
  d.id = id;
  d.name = name;
  d.device_type = type;
  d.is_selected = true;
  return d;
}

}  // namespace sonaquill::test
