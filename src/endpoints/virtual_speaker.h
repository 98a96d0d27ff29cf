#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/audio_error.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace sonaquill {

inline constexpr std::string_view kInstallerScriptName = "install_virtual_speaker.ps1";
// The backend's source folder, where a development checkout keeps the installer script.
inline constexpr std::string_view kBackendSourceFolder = "src-native";

// Writes the product's names of the virtual speaker into its endpoint's registry properties.
// `endpoint_key_name` is the braced GUID at the end of the endpoint id. Fails only when the key
// cannot be opened for writing; failed value writes are not reported. Any thread, no lock.
std::expected<void, AudioError> rename_virtual_speaker(Registry& registry, std::string_view endpoint_key_name);

// The installer script to run: the working directory's copy, else the backend source folder's,
// else the bare name (found, if at all, by the shell itself).
std::filesystem::path find_installer_script(KnownFolders& folders, FileSystem& files);

// The PowerShell command that starts an elevated PowerShell running the script. The path sits
// inside a single-quoted PowerShell string, with every character PowerShell takes as a single
// quote doubled, so nothing in it can end that string.
std::string installer_command_text(std::string_view script_path);

// Starts the installer script in an elevated PowerShell and returns at once; never fails (a
// missing script or a refused start leaves no trace). Any thread, no lock.
void launch_virtual_speaker_installer(KnownFolders& folders, FileSystem& files, ProcessLauncher& processes);

}  // namespace sonaquill
