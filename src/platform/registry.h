#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace sonaquill {

// A Win32 registry status (LSTATUS): 0 is success, otherwise a system error code (5: access
// denied).
using RegistryStatus = std::int32_t;

// An open registry key; closed when the object goes.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // RegSetValueExW with REG_SZ: `data` is stored byte for byte (the caller supplies UTF-16LE
  // with its terminating NUL). `name` is UTF-8.
  virtual RegistryStatus set_string_value(std::string_view name, std::span<const std::byte> data) = 0;
};

// The registry port.
class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE); the status when it fails.
  virtual std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> open_local_machine_key_for_writing(
      std::string_view path) = 0;
};

}  // namespace sonaquill
