/*
 * Tests the virtual speaker helpers: renaming the endpoint through registry writes, locating the
 * installer script, and building the elevated PowerShell command that runs it. The launch tests
 * unpack the produced command line the way Windows and PowerShell would, through two command-line
 * parses and one PowerShell single-quoted string. They check that the path reaching the elevated
 * PowerShell equals the script path exactly, even for directories full of quotes and PowerShell
 * syntax.
 */
#include "endpoints/virtual_speaker.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "adapters/fake/system/process.h"
#include "adapters/fake/system/registry.h"
#include "common/windows_command_line.h"
#include "support/endpoint_doubles.h"

namespace sonaquill {
namespace {

using fake::FakeProcessLauncher;
using fake::FakeRegistry;
using test::StubFileSystem;
using test::StubKnownFolders;
namespace fs = std::filesystem;

// Low byte first for each UTF-16 unit, plus a two-byte terminator; for example, the 25-unit
// speaker name gives 52 bytes and the 23-unit audio name gives 48.
std::vector<std::byte> utf16le_with_nul(std::u16string_view text) {
  std::vector<std::byte> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::byte>(unit & 0xFF));
    bytes.push_back(static_cast<std::byte>(unit >> 8));
  }
  bytes.insert(bytes.end(), {std::byte{0}, std::byte{0}});
  return bytes;
}

constexpr const char* kPropertiesKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{8e2a1f3c-1111-4222-8333-944455556666}\Properties)";

TEST(RenameVirtualSpeaker, WritesThreeNulTerminatedUtf16Values) {
  FakeRegistry registry;
  ASSERT_TRUE(rename_virtual_speaker(registry, "{8e2a1f3c-1111-4222-8333-944455556666}"));

  // Value names are lower-case GUID,index pairs under the endpoint's Properties key: two take the
  // speaker name and one the audio name, written in this order.
  std::vector<fake::RegistryWrite> expected = {
      {kPropertiesKey, "{a45c254e-df1c-4efd-8020-67d146a850e0},14", utf16le_with_nul(u"Sonaquill Virtual Speaker")},
      {kPropertiesKey, "{a45c254e-df1c-4efd-8020-67d146a850e0},2", utf16le_with_nul(u"Sonaquill Virtual Speaker")},
      {kPropertiesKey, "{b3f8fa53-0004-438e-9003-51a46e139bfc},6", utf16le_with_nul(u"Sonaquill Virtual Audio")},
  };
  EXPECT_EQ(registry.writes(), expected);
  EXPECT_EQ(registry.writes()[0].data.size(), 52u);
  EXPECT_EQ(registry.writes()[1].data.size(), 52u);
  EXPECT_EQ(registry.writes()[2].data.size(), 48u);
  // Zero open keys means every key opened was closed again.
  EXPECT_EQ(registry.open_keys(), 0);
}

TEST(RenameVirtualSpeaker, RefusedKeyIsReportedInDecimalAndNothingWritten) {
  FakeRegistry registry;
  // Opening the key is the failure that gets reported; its message carries the raw code.
  registry.fail_open(5);
  auto result = rename_virtual_speaker(registry, "{k}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (AudioError{AudioError::CoreAudio, "RegOpenKeyExW failed with code 5"}));
  EXPECT_TRUE(registry.writes().empty());
}

TEST(RenameVirtualSpeaker, FailedWritesAreNotReportedAndLaterValuesStillWritten) {
  FakeRegistry registry;
  // Only the first value's write fails. The rename still succeeds and all three writes are
  // attempted, the failed one included in writes().
  registry.fail_write("{a45c254e-df1c-4efd-8020-67d146a850e0},14", 5);
  EXPECT_TRUE(rename_virtual_speaker(registry, "{k}"));
  EXPECT_EQ(registry.writes().size(), 3u);
}

TEST(InstallerScript, WorkingDirectoryFirstThenSourceFolderThenBareName) {
  const fs::path cwd = "/opt/sonaquill";
  const fs::path in_cwd = cwd / "install_virtual_speaker.ps1";
  // Candidates in order: the working directory, its src-native subfolder, and then the bare file
  // name, which is used when neither exists.
  const fs::path in_source = cwd / "src-native" / "install_virtual_speaker.ps1";
  StubKnownFolders folders(cwd);

  StubFileSystem both({in_cwd, in_source});
  EXPECT_EQ(find_installer_script(folders, both), in_cwd);

  StubFileSystem source_only({in_source});
  EXPECT_EQ(find_installer_script(folders, source_only), in_source);
  // Both candidates were checked, working directory first.
  EXPECT_EQ(source_only.queries, (std::vector<fs::path>{in_cwd, in_source}));

  StubFileSystem none;
  EXPECT_EQ(find_installer_script(folders, none), fs::path("install_virtual_speaker.ps1"));
}

TEST(InstallerScript, UnreadableWorkingDirectoryMakesBothCandidatesRelative) {
  // With no working directory the same names are tried relative to the current one, so the bare
  // file name is also the first candidate.
  StubKnownFolders folders(std::nullopt);
  const fs::path relative_source = fs::path("src-native") / "install_virtual_speaker.ps1";
  StubFileSystem files({relative_source});
  EXPECT_EQ(find_installer_script(folders, files), relative_source);
  EXPECT_EQ(files.queries, (std::vector<fs::path>{"install_virtual_speaker.ps1", relative_source}));
}

// PowerShell's single-quoted string: starts after the opening quote at `pos`; any of the five
// single-quote characters ends it unless another one follows, which then stands for itself.
// Returns the value and moves `pos` past the closing quote; nullopt when it never closes.
std::optional<std::string> read_powershell_single_quoted(std::string_view text, std::size_t& pos) {
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  // Returns the byte length of the quote starting at `at`, or 0 when there is none; the curly
  // quotes take several bytes in UTF-8.
  auto quote_at = [&](std::size_t at) -> std::size_t {
    for (std::string_view q : kQuotes) {
      if (text.substr(at).starts_with(q)) return q.size();
    }
    return 0;
  };
  std::string value;
  while (pos < text.size()) {
    // Two quotes in a row stand for the second one, even if the two quote characters differ; for
    // example, O''B gives O'B, and pos moves past both quotes.
    if (std::size_t first = quote_at(pos)) {
      std::size_t second = quote_at(pos + first);
      if (second == 0) {
        pos += first;
        return value;
      }
      value.append(text.substr(pos + first, second));
      pos += first + second;
      continue;
    }
    value += text[pos++];
  }
  // The text ran out without a lone closing quote.
  return std::nullopt;
}

// Follows the installer launch the way Windows and both PowerShells will, and returns the
// script path the elevated PowerShell is told to run.
std::string script_path_reaching_elevated_powershell(const std::string& command_line) {
  // Windows' own splitting of the outer command line must give exactly powershell, four switches
  // and the command text.
  std::vector<std::string> argv = parse_windows_command_line(command_line);
  EXPECT_EQ(argv.size(), 6u) << command_line;
  if (argv.size() != 6) return {};
  EXPECT_EQ(argv[0], "powershell");
  EXPECT_EQ((std::vector<std::string>(argv.begin() + 1, argv.begin() + 5)),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));

  // The first PowerShell runs one Start-Process whose argument list is one quoted string and
  // nothing after it.
  const std::string& command = argv[5];
  const std::string prefix = "Start-Process powershell.exe -Verb RunAs -ArgumentList '";
  EXPECT_TRUE(command.starts_with(prefix)) << command;
  std::size_t pos = prefix.size();
  std::optional<std::string> argument_list = read_powershell_single_quoted(command, pos);
  EXPECT_TRUE(argument_list.has_value()) << command;
  // The closing quote must be the last character, so nothing in the path can add anything after
  // the argument list.
  EXPECT_EQ(pos, command.size()) << "text after the argument list: " << command.substr(pos);
  if (!argument_list) return {};

  // Start-Process hands the list to the elevated powershell.exe as its command line.
  std::vector<std::string> inner = parse_windows_command_line("powershell.exe " + *argument_list);
  EXPECT_EQ(inner.size(), 6u) << *argument_list;
  if (inner.size() != 6) return {};
  EXPECT_EQ((std::vector<std::string>(inner.begin() + 1, inner.begin() + 5)),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}));
  return inner[5];
}

TEST(LaunchVirtualSpeakerInstaller, HostileWorkingDirectoriesRunExactlyTheScriptThere) {
  // Cases cover straight and curly single quotes, semicolons, subexpression and backtick syntax,
  // doubled blanks, non-ASCII letters and runs of backslashes; each path must arrive unchanged.
  const char* directories[] = {
      R"(C:\Users\O'Brien\Sonaquill)",
      R"(C:\Apps\a;b\'; Start-Process calc; ')",
      R"(C:\Apps\$(Start-Process calc)\x)",
      "C:\\Apps\\back`tick\\`$env:PATH`",
      R"(C:\Apps\two  blanks\)",
      "C:\\Benutzer\\J\u00fcrgen \u97f3\u697d",
      "C:\\Users\\Bob\u2019s \u2018stuff\u201B\u201A''",
      R"(C:\Apps\back\\slashes\\)",
  };
  for (const char* directory : directories) {
    const fs::path script = fs::path(directory) / "install_virtual_speaker.ps1";
    StubKnownFolders folders{fs::path(directory)};
    StubFileSystem files({script});
    FakeProcessLauncher processes;

    launch_virtual_speaker_installer(folders, files, processes);

    auto started = processes.started();
    ASSERT_EQ(started.size(), 1u) << directory;
    ASSERT_TRUE(started[0].command_line.has_value());
    EXPECT_EQ(script_path_reaching_elevated_powershell(*started[0].command_line), script.string()) << directory;
  }
}

TEST(LaunchVirtualSpeakerInstaller, CommandTextForAPlainPath) {
  // A plain path sits in double quotes inside the single-quoted list, and a straight single quote
  // in it is doubled.
  EXPECT_EQ(
      installer_command_text(R"(C:\Sonaquill\install_virtual_speaker.ps1)"),
      R"(Start-Process powershell.exe -Verb RunAs -ArgumentList '-NoProfile -ExecutionPolicy Bypass -File "C:\Sonaquill\install_virtual_speaker.ps1"')");
  EXPECT_EQ(
      installer_command_text("O'Brien.ps1"),
      R"(Start-Process powershell.exe -Verb RunAs -ArgumentList '-NoProfile -ExecutionPolicy Bypass -File "O''Brien.ps1"')");
}

TEST(LaunchVirtualSpeakerInstaller, WithoutScriptStillStartsWithBareNameAndIgnoresStartFailure) {
  StubKnownFolders folders(fs::path("/nowhere"));
  StubFileSystem files;
  FakeProcessLauncher processes;
  // The start fails, yet launch returns normally and the attempt is still recorded.
  processes.fail_starts(OsError{2, "The system cannot find the file specified."});

  launch_virtual_speaker_installer(folders, files, processes);

  auto started = processes.started();
  ASSERT_EQ(started.size(), 1u);
  // With no script found, the bare file name is passed on as the script path.
  EXPECT_EQ(script_path_reaching_elevated_powershell(*started[0].command_line), "install_virtual_speaker.ps1");
}

}  // namespace
}  // namespace sonaquill
