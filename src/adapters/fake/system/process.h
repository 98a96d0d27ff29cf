#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace sonaquill::fake {

// One start request: either a program with its argument vector, or a whole command line.
struct StartedProcess {
  std::string program;  // empty for a command-line start
  std::vector<std::string> arguments;
  std::optional<std::string> command_line;

  friend bool operator==(const StartedProcess&, const StartedProcess&) = default;
};

// Starts nothing; records every request (also those it is told to refuse). Thread-safe.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  std::expected<void, OsError> start(std::string_view program, std::span<const std::string> arguments) override;
  std::expected<void, OsError> start_command_line(std::string_view command_line) override;

  // Every later start fails with this error (nullopt: starts succeed again).
  void fail_starts(std::optional<OsError> error);
  std::vector<StartedProcess> started() const;

 private:
  mutable std::mutex mutex_;
  std::optional<OsError> failure_;
  std::vector<StartedProcess> started_;
};

}  // namespace sonaquill::fake
