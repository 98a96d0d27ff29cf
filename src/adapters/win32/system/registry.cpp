/*
 * Writes string values under keys of HKEY_LOCAL_MACHINE. The opened key is handed out as a
 * RegistryKey that owns the handle, so the key stays open for as long as the caller holds the
 * pointer.
 */
#include "adapters/win32/system/registry.h"

#include <windows.h>

#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {
namespace {

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  // The handle comes from a successful RegOpenKeyExW, so closing it here is the only release it
  // gets.
  ~Win32RegistryKey() override { RegCloseKey(key_); }

  RegistryStatus set_string_value(std::string_view name, std::span<const std::byte> data) override {
    // The bytes are stored unchanged under type REG_SZ, and the size passed is their byte count. A
    // Win32 error code comes back as the status.
    return RegSetValueExW(key_, to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }

 private:
  HKEY key_;
};

}  // namespace

std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> Win32Registry::open_local_machine_key_for_writing(
    std::string_view path) {
  HKEY key = nullptr;
  // KEY_SET_VALUE asks only for the right to write values, which is all set_string_value needs.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, to_wide(path).c_str(), 0, KEY_SET_VALUE, &key);
  // The failing LSTATUS is passed on as the error, for example access denied when the process
  // lacks rights to the key.
  if (status != ERROR_SUCCESS) return std::unexpected(static_cast<RegistryStatus>(status));
  return std::make_unique<Win32RegistryKey>(key);
}

}  // namespace sonaquill::win32
