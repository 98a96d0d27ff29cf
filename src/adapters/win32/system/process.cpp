#include "adapters/win32/system/process.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "adapters/win32/system/com.h"
#include "adapters/win32/system/file_system.h"
#include "adapters/win32/system/wide_text.h"
#include "common/windows_command_line.h"

namespace sonaquill::win32 {

std::expected<void, OsError> Win32ProcessLauncher::start(std::string_view program,
                                                         std::span<const std::string> arguments) {
  return start_command_line(build_windows_command_line(program, arguments));
}

std::expected<void, OsError> Win32ProcessLauncher::start_command_line(std::string_view command_line) {
  std::wstring line = to_wide(command_line);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return std::unexpected(last_os_error());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

std::expected<void, OsError> open_with_system_handler(std::string_view target) {
  // The shell may use COM for some handlers; it needs an apartment on this thread.
  join_multithreaded_apartment();
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 are success; the others are error codes of their own.
  if (result > 32) return {};
  return std::unexpected(os_error(result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(result)));
}

}  // namespace sonaquill::win32
