#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace sonaquill {

// Starts programs that run on their own: the child inherits the environment, the working
// directory and the standard handles, gets no special creation flags, and is never waited
// for (its handles are closed at once). Texts are UTF-8.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // cmd and powershell are the system's own, taken from the system folder by full path; any
  // other program name is resolved the usual Windows way (".exe" appended, system folders and
  // the search path searched). Each argument reaches the child as one argument, quoted by the
  // Windows rules.
  virtual std::expected<void, OsError> start(std::string_view program, std::span<const std::string> arguments) = 0;
  // This complete command line (program first), its program found as start() finds it.
  virtual std::expected<void, OsError> start_command_line(std::string_view command_line) = 0;
};

}  // namespace sonaquill
