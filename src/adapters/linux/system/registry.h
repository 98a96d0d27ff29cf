#pragma once

#include "platform/registry.h"

namespace sonaquill {

// Linux has no MMDevices registry: every key fails to open with ERROR_FILE_NOT_FOUND, which
// the virtual speaker's renaming reports and its callers drop. Stateless; any thread.
class LinuxRegistry final : public Registry {
 public:
  static constexpr RegistryStatus kFileNotFound = 2;

  std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> open_local_machine_key_for_writing(
      std::string_view path) override;
};

}  // namespace sonaquill
