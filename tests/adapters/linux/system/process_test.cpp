#include "adapters/linux/system/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "adapters/fake/platform.h"
#include "commands/system_commands.h"
#include "common/windows_command_line.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

class RecordingSpeaker final : public VirtualSpeakerSink {
 public:
  std::expected<void, OsError> install() override {
    ++installs;
    return {};
  }
  std::expected<void, OsError> configure_name() override {
    ++configures;
    return std::unexpected(OsError{ENOENT, "the virtual speaker is not loaded"});
  }
  int installs = 0;
  int configures = 0;
};

// A folder on a PATH of its own, holding scripts that write their arguments, one per line, to
// "<name>.out" beside them.
class LauncherTest : public ::testing::Test {
 protected:
  void add_tool(const std::string& name) {
    const auto path = bin_.path() / name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << path.string()
                        << ".out\"\n";
    ::chmod(path.c_str(), 0755);
  }

  // The arguments the tool was started with; nullopt when it has not run within 5 s.
  std::optional<std::vector<std::string>> arguments_of(const std::string& name) {
    const auto out = bin_.path() / (name + ".out");
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      std::ifstream in(out);
      if (in) {
        std::this_thread::sleep_for(50ms);  // let the script finish writing
        std::ifstream whole(out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(whole, line);) lines.push_back(line);
        return lines;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  test::TempDir bin_;
  RecordingSpeaker speaker_;
  PosixProcessLauncher launcher_{speaker_, [this](std::string_view name) -> std::optional<std::string> {
                                   if (name == "PATH") return bin_.path().string();
                                   return std::nullopt;
                                 }};
};

TEST_F(LauncherTest, StartsProgramsFromThePathWithTheirArgumentsUnchanged) {
  add_tool("tool");
  const std::vector<std::string> arguments = {"two words", "", "quote\"inside", "$HOME;rm -rf x", "back\\slash"};
  ASSERT_TRUE(launcher_.start("tool", arguments));
  EXPECT_EQ(arguments_of("tool"), arguments);

  auto missing = launcher_.start("no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(LauncherTest, WindowsProgramsReachTheirLinuxStandIns) {
  const std::string settings[] = {"-NoProfile", "-Command", "Start-Process 'ms-settings:sound'"};
  auto none = launcher_.start("powershell", settings);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "no sound settings tool is installed (looked for gnome-control-center, systemsettings, cinnamon-settings, "
            "mate-volume-control, pavucontrol, pavucontrol-qt) (os error 2)");

  add_tool("pavucontrol");
  ASSERT_TRUE(launcher_.start("powershell", settings));
  EXPECT_EQ(arguments_of("pavucontrol"), std::vector<std::string>{});
  add_tool("gnome-control-center");
  ASSERT_TRUE(launcher_.start("powershell", settings));
  EXPECT_EQ(arguments_of("gnome-control-center"), std::vector<std::string>{"sound"});

  // Other PowerShell work, and Windows command lines, have no Linux meaning.
  const std::string other[] = {"-Command", "Get-Date"};
  EXPECT_EQ(launcher_.start("powershell", other).error().code, ENOENT);
  EXPECT_EQ(launcher_.start_command_line("\"notepad\" file.txt").error().code, ENOEXEC);
  EXPECT_EQ(launcher_.start_command_line(R"("cmd.exe" /d /s /c ""other.bat"")").error().code, ENOEXEC);
  EXPECT_EQ(speaker_.installs + speaker_.configures, 0);

  // cmd.exe running the setup batch file, by full or relative path, names the sink.
  for (const char* batch : {"/home/u/R&D (x86) ^ 100% & Co/setup_sonaquill_virtual_speaker.bat",
                            R"(.\setup_sonaquill_virtual_speaker.bat)"}) {
    EXPECT_EQ(launcher_.start_command_line(build_cmd_run_command_line(batch)).error().code, ENOENT) << batch;
  }
  EXPECT_EQ(speaker_.configures, 2);
}

// The command bodies' own requests reach the stand-ins: installing the driver loads the
// virtual speaker, configuring its name fixes its description, the sound settings open.
TEST_F(LauncherTest, SystemCommandsUseTheStandIns) {
  fake::FakePlatform fake;
  fake.known_folders.set_current_directory("/home/u/it's; here");
  Platform platform{fake.audio_io, fake.clock,         fake.core_audio,  fake.policy_config, fake.registry,
                    launcher_,     fake.known_folders, fake.file_system, fake.threads};
  add_tool("pavucontrol");

  ASSERT_TRUE(install_virtual_speaker_driver(platform));
  EXPECT_EQ(speaker_.installs, 1);
  ASSERT_TRUE(configure_virtual_speaker_name(platform));  // the stand-in's failure is dropped
  EXPECT_EQ(speaker_.configures, 1);
  ASSERT_TRUE(open_windows_sound_settings(platform));
  EXPECT_TRUE(arguments_of("pavucontrol"));
}

}  // namespace
}  // namespace sonaquill
