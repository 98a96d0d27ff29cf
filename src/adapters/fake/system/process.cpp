/*
 * Records start requests under one mutex and starts nothing. A program start fills program and
 * arguments, and a command-line start fills only command_line.
 */
#include "adapters/fake/system/process.h"

namespace sonaquill::fake {

std::expected<void, OsError> FakeProcessLauncher::start(std::string_view program,
                                                        std::span<const std::string> arguments) {
  std::lock_guard lock(mutex_);
  // The request is recorded before the failure check, so refused starts also appear in started().
  started_.push_back(
      {std::string(program), std::vector<std::string>(arguments.begin(), arguments.end()), std::nullopt});
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, OsError> FakeProcessLauncher::start_command_line(std::string_view command_line) {
  std::lock_guard lock(mutex_);
  started_.push_back({{}, {}, std::string(command_line)});
  if (failure_) return std::unexpected(*failure_);
  return {};
}

// Setting nullopt lets later starts succeed again; starts already recorded are kept.
void FakeProcessLauncher::fail_starts(std::optional<OsError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<StartedProcess> FakeProcessLauncher::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace sonaquill::fake
