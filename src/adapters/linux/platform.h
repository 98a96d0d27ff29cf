#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace sonaquill {

// Every real port of a Linux desktop, owned together; built once by the program's entry.
class LinuxPlatform {
 public:
  virtual ~LinuxPlatform() = default;
  virtual Platform& platform() = 0;
};

// Connects to the sound server, or keeps trying every second while there is none (the sound
// ports fail with libpulse's text meanwhile); fails, saying why, only when libpulse cannot run.
std::expected<std::unique_ptr<LinuxPlatform>, std::string> make_linux_platform();

}  // namespace sonaquill
