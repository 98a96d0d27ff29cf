#pragma once

#include "platform/registry.h"

namespace sonaquill::win32 {

// The registry through RegOpenKeyExW and RegSetValueExW, in the 64-bit view. Stateless; any
// thread (each key is used by one thread at a time).
class Win32Registry final : public Registry {
 public:
  std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> open_local_machine_key_for_writing(
      std::string_view path) override;
};

}  // namespace sonaquill::win32
