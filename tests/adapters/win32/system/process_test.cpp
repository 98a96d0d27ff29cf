#include "adapters/win32/system/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "adapters/win32/platform.h"
#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/wine_support.h"
#include "commands/system_commands.h"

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

// The working directory for one scope; the configure command reads it, and cmd inherits it.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) { fs::current_path(directory); }
  ~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// A batch file that writes `text` to `marker` (a path with no character cmd treats specially).
void write_batch_file(const fs::path& file, const fs::path& marker, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "@>\"" << to_utf8_lossy(marker.wstring()) << "\" echo " << text << "\r\n";
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

constexpr std::string_view kBatchFile = "setup_sonaquill_virtual_speaker.bat";

// Configuring the virtual speaker's name runs the batch file of the working directory, whatever
// cmd would otherwise make of the folder's name: `&` splits a command, `(` `)` group, `^`
// escapes, `%NAME%` expands, and `!` expands where the registry turns delayed expansion on. A decoy in "D" is what an
// "R&D" folder ran when the path reached cmd split at the `&`.
TEST(Win32ProcessLauncher, ConfiguringTheSpeakerNameRunsTheBatchFileOfTheWorkingFolder) {
  const char* const folders[] = {
      "R&D (x86) ^ 100% & Co",
      "R&D",
      "Sound Lab & Co",
      "Tools (x86)",
      "a^b",
      "plain",
      "Sound Lab",
      "%PATH% & 50%",  // two `%`: reached relative to cmd's working directory
      "wow! (1)",
  };
  Win32Platform windows;
  Platform platform = windows.platform();
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    TempFolder root;
    const fs::path folder = root.path() / fs::path(to_wide(name));
    const fs::path marker = root.path() / "ran";
    write_batch_file(folder / kBatchFile, marker, "the folder's batch file");
    write_batch_file(folder / "D" / kBatchFile, marker, "decoy");
    {
      WorkingDirectory inside(folder);
      ASSERT_TRUE(configure_virtual_speaker_name(platform));
    }
    if (!wait_for_file(marker, 10s)) {
      ADD_FAILURE() << "no batch file ran";
      continue;
    }
    std::this_thread::sleep_for(200ms);  // cmd closes the file after its write
    EXPECT_EQ(first_line(marker), "the folder's batch file");
  }
}

// What a planted program does when it is run: the test program started under a system program's
// name runs only this case (through GTEST_FILTER in its environment), which leaves a marker
// named for the planted file's folder and name.
constexpr std::wstring_view kPlantedMarkersVariable = L"SONAQUILL_PLANTED_MARKERS";

TEST(PlantedProgram, DISABLED_LeavesAMarker) {
  const fs::path self = this_executable();
  const fs::path markers = to_wide(environment(to_utf8_lossy(std::wstring(kPlantedMarkersVariable))).value_or("."));
  std::ofstream(markers / (self.parent_path().filename().wstring() + L"-" + self.filename().wstring())) << "ran";
}

// The side of the planted-program test that runs from a copy of the test program in a folder
// holding planted programs: cmd.exe and PowerShell started the ways Sonaquill starts them.
TEST(PlantedProgram, DISABLED_StartTheSystemPrograms) {
  Win32Platform windows;
  Platform platform = windows.platform();
  ASSERT_TRUE(configure_virtual_speaker_name(platform));
  Win32ProcessLauncher launcher;
  const std::vector<std::string> arguments = {"-NoProfile", "-Command", "exit"};
  EXPECT_TRUE(launcher.start("powershell", arguments));
  EXPECT_TRUE(launcher.start_command_line(R"("powershell" -NoProfile -Command exit)"));
  EXPECT_TRUE(launcher.start("CMD", std::vector<std::string>{"/d", "/c", "exit"}));
}

// An environment variable set for one scope, then put back as it was; children inherit it.
class EnvironmentVariable {
 public:
  EnvironmentVariable(std::wstring name, const std::wstring& value)
      : name_(std::move(name)), previous_(environment(to_utf8_lossy(name_))) {
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ~EnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), previous_ ? to_wide(*previous_).c_str() : nullptr); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::string> previous_;
};

// Runs a command line in `directory` and waits for its exit code; nullopt when it could not be
// started or did not end within a minute.
std::optional<DWORD> run_in(const fs::path& directory, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                      &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  std::optional<DWORD> code;
  DWORD value = 0;
  if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &value)) {
    code = value;
  }
  CloseHandle(process.hProcess);
  return code;
}

// A cmd.exe or powershell.exe planted in the executable's folder or the working directory,
// searched before the system folder when Windows resolves a bare name, is never run: the
// system's own programs are started from the system folder.
TEST(Win32ProcessLauncher, PlantedSystemProgramsAreNeverRun) {
  TempFolder root;
  const fs::path markers = root.path() / "markers";
  const fs::path program_folder = root.path() / "program";
  const fs::path working = root.path() / "working";
  const fs::path child_working = root.path() / "child-working";
  for (const fs::path& folder : {markers, program_folder, working, child_working}) fs::create_directories(folder);
  for (const fs::path& folder : {program_folder, working}) {
    for (const wchar_t* planted : {L"cmd.exe", L"powershell.exe"}) fs::copy_file(this_executable(), folder / planted);
  }
  fs::copy_file(this_executable(), program_folder / L"sonaquill-like.exe");
  write_batch_file(working / kBatchFile, root.path() / "system cmd ran here", "system cmd");
  write_batch_file(child_working / kBatchFile, root.path() / "system cmd ran in the child", "system cmd");

  const EnvironmentVariable filter(L"GTEST_FILTER", L"PlantedProgram.DISABLED_LeavesAMarker");
  const EnvironmentVariable disabled(L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1");
  const EnvironmentVariable marker_folder(std::wstring(kPlantedMarkersVariable), markers.wstring());

  // The working directory holds planted programs.
  {
    WorkingDirectory inside(working);
    Win32Platform windows;
    Platform platform = windows.platform();
    ASSERT_TRUE(configure_virtual_speaker_name(platform));
    ASSERT_TRUE(open_windows_sound_settings(platform));
    Win32ProcessLauncher launcher;
    EXPECT_TRUE(launcher.start_command_line(R"("powershell" -NoProfile -Command exit)"));
    EXPECT_TRUE(launcher.start("cmd.exe", std::vector<std::string>{"/d", "/c", "exit"}));
  }
  // The executable's folder holds them: a copy of this program started there does the same.
  const std::wstring child =
      L"\"" + (program_folder / L"sonaquill-like.exe").wstring() +
      L"\" --gtest_also_run_disabled_tests --gtest_filter=PlantedProgram.DISABLED_StartTheSystemPrograms";
  EXPECT_EQ(run_in(child_working, child), std::optional<DWORD>(0));

  EXPECT_TRUE(wait_for_file(root.path() / "system cmd ran here", 10s));
  EXPECT_TRUE(wait_for_file(root.path() / "system cmd ran in the child", 10s));
  // A planted program started with the others would have left its marker by now; give it a
  // moment more all the same.
  std::this_thread::sleep_for(2s);
  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(markers))
    ran.push_back(to_utf8_lossy(entry.path().filename().wstring()));
  EXPECT_EQ(ran, std::vector<std::string>{});
}

// The path the launcher gives as the application name, for each way the callers name a system
// program; any other name is left to Windows.
TEST(Win32ProcessLauncher, SystemProgramsAreNamedByTheirPathInTheSystemFolder) {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring system(buffer, length);
  const std::wstring cmd = system + L"\\cmd.exe";
  const std::wstring powershell = system + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  struct Case {
    const char* program;
    std::optional<std::wstring> path;
  };
  const Case cases[] = {
      {"cmd.exe", cmd},
      {"cmd", cmd},
      {"CMD.EXE", cmd},
      {"powershell", powershell},
      {"PowerShell.exe", powershell},
      {"pwsh", std::nullopt},
      {"cmd.exe.exe", std::nullopt},
      {R"(C:	ools\cmd.exe)", std::nullopt},  // a path the caller chose stays the caller's
      {"sq-echo", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = system_program_path(c.program);
    ASSERT_TRUE(path.has_value()) << c.program;
    EXPECT_EQ(*path, c.path) << c.program;
  }
  EXPECT_TRUE(fs::exists(cmd));
}

}  // namespace
}  // namespace sonaquill::win32::test
