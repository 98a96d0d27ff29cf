#include "commands/system_commands.h"

#include <filesystem>
#include <string>

#include "common/utf8.h"
#include "common/windows_command_line.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill {
namespace {

constexpr std::string_view kVirtualSpeakerBatchFile = "setup_sonaquill_virtual_speaker.bat";

// The batch file in the working directory as a path cmd.exe takes literally (UTF-8). When the
// directory cannot be read, has no Unicode form (unpaired surrogates in a Windows folder name,
// bytes that are not UTF-8 on Linux) or holds what cmd would change (two `%`), the path is
// relative to cmd's working directory, which it inherits from this process; never the bare
// name, which cmd would also look for on the search path.
std::string batch_file_path(KnownFolders& folders) {
  if (auto directory = folders.current_directory()) {
    auto path = path_to_utf8(*directory / kVirtualSpeakerBatchFile);
    if (path && cmd_takes_literally(*path)) return *path;
  }
  return ".\\" + std::string(kVirtualSpeakerBatchFile);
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
  // A missing batch file is the interpreter's to report, in its own window; a failed start
  // is not reported.
  (void)platform.processes.start_command_line(build_cmd_run_command_line(batch_file_path(platform.known_folders)));
  return {};
}

std::expected<void, AudioError> install_virtual_speaker_driver(Platform& platform) {
  launch_virtual_speaker_installer(platform.known_folders, platform.file_system, platform.processes);
  return {};
}

}  // namespace sonaquill
