#pragma once

#include "platform/core_audio.h"

namespace sonaquill::win32 {

// The core-audio port on the MMDevice API. Every operation of every object it hands out joins
// the multithreaded apartment first (result ignored) and releases the interfaces it holds when
// the object goes. A registered notification client stays registered as long as its enumerator
// lives; the enumerator unregisters and releases it when it goes.
class MmDeviceCoreAudio final : public CoreAudio {
 public:
  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override;
};

}  // namespace sonaquill::win32
