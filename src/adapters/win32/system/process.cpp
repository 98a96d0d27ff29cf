/*
 * Starts processes and opens targets with the shell. Both start functions go through
 * create_process, which first asks system_program_path whether the program is one of the listed
 * system programs. If it is, the process is created from that full path; otherwise CreateProcessW
 * finds the program from the command line itself.
 */
#include "adapters/win32/system/process.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/win32/system/com.h"
#include "adapters/win32/system/file_system.h"
#include "adapters/win32/system/wide_text.h"
#include "common/windows_command_line.h"

namespace sonaquill::win32 {

namespace {

struct SystemProgram {
  std::string_view name;           // as callers name it, without ".exe"
  std::wstring_view below_system;  // its path below the system folder
};

constexpr SystemProgram kSystemPrograms[] = {
    {"cmd", L"\\cmd.exe"},
    {"powershell", L"\\WindowsPowerShell\\v1.0\\powershell.exe"},
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Only ASCII letters are folded; all other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::expected<void, OsError> create_process(std::string_view program, std::string_view command_line) {
  const auto application = system_program_path(program);
  if (!application) return std::unexpected(application.error());
  std::wstring line = to_wide(command_line);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Handles are not inherited, and the child gets this process's environment and working
  // directory.
  if (!CreateProcessW(*application ? (*application)->c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return std::unexpected(last_os_error());
  }
  // The child is not waited for, so both of its handles are closed at once.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace

std::expected<std::optional<std::wstring>, OsError> system_program_path(std::string_view program) {
  std::string_view name = program;
  // A trailing .exe in any case is dropped, so CMD.EXE matches cmd. A name that is just .exe is
  // kept whole.
  if (name.size() > 4 && equal_ignoring_ascii_case(name.substr(name.size() - 4), ".exe")) {
    name.remove_suffix(4);
  }
  for (const SystemProgram& system_program : kSystemPrograms) {
    if (!equal_ignoring_ascii_case(name, system_program.name)) continue;
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::unexpected(last_os_error());
    // A return at or above the buffer size means the folder did not fit, and the value is the size
    // needed.
    if (length >= folder.size()) return std::unexpected(os_error(ERROR_INSUFFICIENT_BUFFER));
    folder.resize(length);
    return std::optional(folder + std::wstring(system_program.below_system));
  }
  // An empty optional means the program is not one of the listed ones, which is not an error.
  return std::optional<std::wstring>();
}

std::expected<void, OsError> Win32ProcessLauncher::start(std::string_view program,
                                                         std::span<const std::string> arguments) {
  return create_process(program, build_windows_command_line(program, arguments));
}

std::expected<void, OsError> Win32ProcessLauncher::start_command_line(std::string_view command_line) {
  // The first parsed argument names the program for the system-program lookup, and the line itself
  // is passed on unchanged.
  const std::vector<std::string> argv = parse_windows_command_line(command_line);
  return create_process(argv.front(), command_line);
}

std::expected<void, OsError> open_with_system_handler(std::string_view target) {
  // The shell may use COM for some handlers; it needs an apartment on this thread.
  join_multithreaded_apartment();
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 are success; the others are error codes of their own.
  if (result > 32) return {};
  // SE_ERR_NOASSOC becomes the Win32 code for a missing association; other small codes are passed
  // on as they are.
  return std::unexpected(os_error(result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(result)));
}

}  // namespace sonaquill::win32
