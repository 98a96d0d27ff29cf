#pragma once

#include <string_view>

#include "platform/process.h"

namespace sonaquill::win32 {

// CreateProcessW with no application name, so Windows resolves the program itself (".exe"
// appended; the executable's folder, the working directory, the system folders and PATH
// searched). The child inherits the environment and the working directory and no handle; a
// console program attaches to the caller's console, or gets its own when the caller (the
// windowed executable) has none. Both handles are closed at once. Stateless; any thread.
class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  std::expected<void, OsError> start(std::string_view program, std::span<const std::string> arguments) override;
  std::expected<void, OsError> start_command_line(std::string_view command_line) override;
};

// Opens a URL or a file with the handler the user chose for it (ShellExecuteW "open"). The
// calling thread must be able to run the shell (the window thread is).
std::expected<void, OsError> open_with_system_handler(std::string_view target);

}  // namespace sonaquill::win32
