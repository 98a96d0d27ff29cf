#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace sonaquill::win32 {

// CreateProcessW. The system's own programs that Sonaquill starts, cmd.exe and PowerShell
// named bare (case aside, with or without ".exe"), are taken from the system folder by full
// path as the application name, so a same-named file in the executable's folder, the working
// directory or on PATH is never run; the command line is passed as built. Any other program is
// resolved by Windows itself (".exe" appended; the executable's folder, the working directory,
// the system folders and PATH searched). The child inherits the environment and the working
// directory and no handle; a console program attaches to the caller's console, or gets its own
// when the caller (the windowed executable) has none. Both handles are closed at once.
// Stateless; any thread.
class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  std::expected<void, OsError> start(std::string_view program, std::span<const std::string> arguments) override;
  std::expected<void, OsError> start_command_line(std::string_view command_line) override;
};

// The full path the launcher starts `program` from when it is one of the system's own programs
// above; nullopt for any other name. Fails when the system folder cannot be read, so such a
// program is then not started at all.
std::expected<std::optional<std::wstring>, OsError> system_program_path(std::string_view program);

// Opens a URL or a file with the handler the user chose for it (ShellExecuteW "open"). The
// calling thread must be able to run the shell (the window thread is).
std::expected<void, OsError> open_with_system_handler(std::string_view target);

}  // namespace sonaquill::win32
