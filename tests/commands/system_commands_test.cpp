/*
 * Runs the system commands through CommandFixture, whose fakes record started processes and hold
 * the current directory and the per-role default endpoints, then checks what was started or set
 * and what came back. A failed process start leaves the null reply unchanged; only setting the
 * default output device can answer with an error.
 */
#include "commands/system_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using fake::StartedProcess;
using test::CommandFixture;
using testing::ElementsAre;

// Expected record of a launch by program and arguments; the raw command line member stays empty.
StartedProcess program(std::string name, std::vector<std::string> arguments) {
  return StartedProcess{std::move(name), std::move(arguments), std::nullopt};
}

const StartedProcess kSoundSettings =
    program("powershell", {"-NoProfile", "-Command", "Start-Process 'ms-settings:sound'"});

class SystemCommands : public testing::Test {
 protected:
  // The name goes into the failure text; a failed ASSERT_TRUE leaves only this helper, not the
  // test that called it.
  void expect_null(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = f.call(name, std::move(args));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, reply_null()) << name;
  }

  CommandFixture f;
};

TEST_F(SystemCommands, SoundSettingsStartsPowerShellEachTimeAndIgnoresStartFailures) {
  expect_null("open_windows_sound_settings");
  // Every later start fails, yet the attempt is still recorded, so two launches are expected.
  f.fake.processes.fail_starts(OsError{2, "The system cannot find the file specified."});
  expect_null("open_windows_sound_settings");
  EXPECT_THAT(f.fake.processes.started(), ElementsAre(kSoundSettings, kSoundSettings));
}

// cmd.exe is handed the batch file by full path; where the path cannot reach it literally, by
// a path relative to the working directory it inherits, never by a bare name it would search for.
TEST_F(SystemCommands, VirtualSpeakerNameRunsTheBatchFileOfTheWorkingDirectory) {
  struct Case {
    std::optional<std::filesystem::path> directory;
    std::string path;
  };
  // Only the first two directories are passed whole; the others fall back to the relative path,
  // because cmd_takes_literally refuses them or the directory has no UTF-8 text.
  const Case cases[] = {
      {"/work", "/work/setup_sonaquill_virtual_speaker.bat"},
      {"/opt/R&D (x86) ^ 100% & Co", "/opt/R&D (x86) ^ 100% & Co/setup_sonaquill_virtual_speaker.bat"},
      {"/opt/%USERNAME% 50%", R"(.\setup_sonaquill_virtual_speaker.bat)"},  // cmd would expand it
      {"/opt/a\"b", R"(.\setup_sonaquill_virtual_speaker.bat)"},            // it would end the path
      {std::nullopt, R"(.\setup_sonaquill_virtual_speaker.bat)"},           // unreadable
      {"/work/\xff\xfe", R"(.\setup_sonaquill_virtual_speaker.bat)"},       // no Unicode form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh fixture per case, so started() holds just this case's launch.
    CommandFixture fixture;
    fixture.fake.known_folders.set_current_directory(c.directory);
    auto reply = fixture.call("configure_virtual_speaker_name");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, reply_null());
    // For /work this is "cmd.exe" /d /v:off /s /c ""/work/setup_sonaquill_virtual_speaker.bat"",
    // recorded with an empty program and argument list.
    const std::string line = R"("cmd.exe" /d /v:off /s /c "")" + c.path + R"("")";
    EXPECT_THAT(fixture.fake.processes.started(), ElementsAre(StartedProcess{{}, {}, line}));
  }
}

TEST_F(SystemCommands, VirtualSpeakerNameIgnoresAStartFailure) {
  f.fake.processes.fail_starts(OsError{5, "Access is denied."});
  expect_null("configure_virtual_speaker_name");
}

TEST_F(SystemCommands, DriverInstallerStartsElevatedPowerShellAndAlwaysRepliesNull) {
  expect_null("install_virtual_speaker_driver");
  f.fake.processes.fail_starts(OsError{5, "Access is denied."});
  expect_null("install_virtual_speaker_driver");
  auto started = f.fake.processes.started();
  ASSERT_EQ(started.size(), 2u);
  // The installer, like the batch file, is recorded as a raw command line; only the first launch
  // is inspected.
  ASSERT_TRUE(started[0].command_line.has_value());
  EXPECT_THAT(*started[0].command_line, testing::HasSubstr("install_virtual_speaker.ps1"));
  EXPECT_THAT(*started[0].command_line, testing::HasSubstr("-Verb RunAs"));
}

TEST_F(SystemCommands, DefaultOutputDeviceSetsAllThreeRolesWithTheIdUnchecked) {
  // No AppState part is read: the id is in no list.
  expect_null("set_default_output_device", {{"deviceId", "{0.0.0.00000000}.{not-listed}"}});
  for (auto role : {EndpointRole::Console, EndpointRole::Multimedia, EndpointRole::Communications}) {
    EXPECT_EQ(f.fake.policy_config.default_endpoint(role), "{0.0.0.00000000}.{not-listed}");
  }
  EXPECT_TRUE(f.devices().empty());
}

TEST_F(SystemCommands, DefaultOutputDeviceRefusedForConsoleAndMultimediaIsRejected) {
  fake::FakePolicyConfigScript script;
  // One result per role in the order console, multimedia, communications, printed as r0 to r2;
  // only communications succeeds here, so the change is refused.
  script.set_default_results = {kENotFound, kEFail, kSOk};
  f.fake.policy_config.set_script(script);
  auto reply = f.call("set_default_output_device", {{"deviceId", "id-x"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->error(),
            "Windows Core Audio initialization error: Failed to set default audio endpoint: "
            "r0=HRESULT(0x80070490), r1=HRESULT(0x80004005), r2=HRESULT(0x00000000)");
  // A refused change leads to no settings save.
  EXPECT_EQ(f.saves(), 0u);

  // One of console and multimedia is enough.
  script.set_default_results = {kEFail, kSOk, kEFail};
  f.fake.policy_config.set_script(script);
  expect_null("set_default_output_device", {{"deviceId", "id-x"}});
}

}  // namespace
}  // namespace sonaquill
