/*
 * On Linux no key ever opens: every path fails with kFileNotFound.
 */
#include "adapters/linux/system/registry.h"

namespace sonaquill {

std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> LinuxRegistry::open_local_machine_key_for_writing(
    std::string_view) {
  return std::unexpected(kFileNotFound);
}

}  // namespace sonaquill
