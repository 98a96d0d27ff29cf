#include "commands/system_commands.h"

#include <filesystem>
#include <string>

#include "common/utf8.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill {
namespace {

constexpr std::string_view kVirtualSpeakerBatchFile = "setup_sonaquill_virtual_speaker.bat";

// The batch file in the working directory, as UTF-8; the bare file name when the directory
// cannot be read or has no Unicode form (unpaired surrogates in a Windows folder name, or
// bytes that are not UTF-8 on Linux), so the interpreter looks for it where it starts.
std::string batch_file_argument(KnownFolders& folders) {
  std::filesystem::path directory = folders.current_directory().value_or(std::filesystem::path());
  return path_to_utf8(directory / kVirtualSpeakerBatchFile).value_or(std::string(kVirtualSpeakerBatchFile));
}

}  // namespace

std::expected<void, AudioError> set_default_output_device(Platform& platform, std::string_view device_id) {
  return set_default_endpoint(platform.policy_config, device_id);
}

std::expected<void, AudioError> open_windows_sound_settings(Platform& platform) {
  const std::string arguments[] = {"-NoProfile", "-Command", "Start-Process 'ms-settings:sound'"};
  // The child runs on by itself; a failed start is not reported.
  (void)platform.processes.start("powershell", arguments);
  return {};
}

std::expected<void, AudioError> configure_virtual_speaker_name(Platform& platform) {
  const std::string arguments[] = {"/c", batch_file_argument(platform.known_folders)};
  // A missing batch file is the interpreter's to report, in its own window; a failed start
  // is not reported.
  (void)platform.processes.start("cmd.exe", arguments);
  return {};
}

std::expected<void, AudioError> install_virtual_speaker_driver(Platform& platform) {
  launch_virtual_speaker_installer(platform.known_folders, platform.file_system, platform.processes);
  return {};
}

}  // namespace sonaquill
