#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Helpers of the Windows test program: the machine it runs on (wine with a private PulseAudio
// daemon, set up by scripts/test.d) and small pieces of Win32 plumbing.

namespace sonaquill::win32::test {

// An environment variable as UTF-8; nullopt when unset.
std::optional<std::string> environment(std::string_view name);

// Whether the program runs under wine rather than on Windows.
bool running_under_wine();

// This test program's own path.
std::filesystem::path this_executable();

// Starts a command line and lets it run; false when it could not be started. wine starts a
// Unix program this way too, but hands back no process to wait for.
bool start_command(std::string_view command_line);

// Waits until `path` exists and has content, polling; false after `timeout`.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// The id of the active endpoint of `flow` (0 render, 1 capture) whose friendly name is
// `name`, read straight from the MMDevice API.
std::optional<std::string> endpoint_id_named(int flow, std::string_view name);

// A fresh folder under the temporary folder, removed with its content when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The argument the test program takes to act as a child of the process tests: it writes each
// further argument, UTF-8, NUL-terminated, to the file named by the first.
inline constexpr std::wstring_view kEchoArgumentsFlag = L"--echo-arguments";

}  // namespace sonaquill::win32::test
