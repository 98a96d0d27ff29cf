#include "adapters/win32/system/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the child wrote: its arguments, each ended by a NUL.
std::vector<std::string> echoed(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

std::vector<std::string> echo_arguments(const fs::path& out, const std::vector<std::string>& hostile) {
  std::vector<std::string> arguments = {to_utf8_lossy(std::wstring(kEchoArgumentsFlag)), to_utf8_lossy(out.wstring())};
  arguments.insert(arguments.end(), hostile.begin(), hostile.end());
  return arguments;
}

const std::vector<std::string> kHostileArguments = {
    "",
    " ",
    "two words",
    "tab\there",
    "\"",
    "\\",
    "a\\\\b",
    "trailing\\",
    "trailing space \\",
    "\\\"quoted\\\"",
    "say \"hi\" twice\\\\",
    "%PATH% ^& | < > ( )",
    "'single' `back` $(whoami); rm -rf /",
    "-NoProfile",
    "\u00fcn\u00efc\u00f8d\u00e9 \u2713 \u65e5\u672c",
};

TEST(Win32ProcessLauncher, HostileArgumentsArriveUnchanged) {
  TempFolder folder;
  const fs::path out = folder.path() / "arguments";
  Win32ProcessLauncher launcher;
  auto started = launcher.start(to_utf8_lossy(this_executable().wstring()), echo_arguments(out, kHostileArguments));
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_TRUE(wait_for_file(out, 10s));
  std::this_thread::sleep_for(200ms);  // the child closes the file after its last write
  EXPECT_EQ(echoed(out), kHostileArguments);
}

// The program is found the Windows way: ".exe" appended and the search path searched.
TEST(Win32ProcessLauncher, ProgramNameIsResolvedThroughTheSearchPath) {
  TempFolder folder;
  const fs::path tools = folder.path() / "tools dir";
  fs::create_directories(tools);
  fs::copy_file(this_executable(), tools / "sq-echo.exe");
  const std::string path = environment("PATH").value_or("");
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (tools.wstring() + L";" + to_wide(path)).c_str()));

  const fs::path out = folder.path() / "arguments";
  auto started = Win32ProcessLauncher().start("sq-echo", echo_arguments(out, {"found"}));
  SetEnvironmentVariableW(L"PATH", to_wide(path).c_str());
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_TRUE(wait_for_file(out, 10s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(echoed(out), std::vector<std::string>{"found"});
}

TEST(Win32ProcessLauncher, AProgramThatCannotBeFoundIsTheSystemsError) {
  auto failed = Win32ProcessLauncher().start("sonaquill-no-such-program", std::vector<std::string>{"x"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(failed.error().display().ends_with(" (os error 2)")) << failed.error().display();
}

}  // namespace
}  // namespace sonaquill::win32::test
