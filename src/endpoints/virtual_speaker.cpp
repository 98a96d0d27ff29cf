#include "endpoints/virtual_speaker.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "common/windows_command_line.h"

namespace sonaquill {
namespace {

// REG_SZ data: UTF-16LE with the terminating NUL. The product's names are ASCII, so each
// character is one code unit.
std::vector<std::byte> ascii_as_utf16le_with_nul(std::string_view text) {
  std::vector<std::byte> out;
  out.reserve((text.size() + 1) * 2);
  for (char c : text) {
    out.push_back(static_cast<std::byte>(c));
    out.push_back(std::byte{0});
  }
  out.insert(out.end(), {std::byte{0}, std::byte{0}});
  return out;
}

// The characters PowerShell's tokenizer ends a single-quoted string on: the apostrophe and the
// typographic single quotes. Doubling any of them yields that one character.
constexpr std::string_view kPowerShellSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string quote_for_powershell_single_quoted(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (std::string_view quote : kPowerShellSingleQuotes) {
      if (text.substr(i).starts_with(quote)) {
        out += quote;
        out += quote;
        i += quote.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace

std::expected<void, AudioError> rename_virtual_speaker(Registry& registry, std::string_view endpoint_key_name) {
  std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
  path += endpoint_key_name;
  path += "\\Properties";
  auto key = registry.open_local_machine_key_for_writing(path);
  if (!key)
    return std::unexpected(
        AudioError{AudioError::CoreAudio, "RegOpenKeyExW failed with code " + std::to_string(key.error())});

  struct Value {
    std::string_view name;
    std::string_view data;
  };
  static constexpr std::array<Value, 3> kValues = {{
      {"{a45c254e-df1c-4efd-8020-67d146a850e0},14", "Sonaquill Virtual Speaker"},  // PKEY_Device_FriendlyName
      {"{a45c254e-df1c-4efd-8020-67d146a850e0},2", "Sonaquill Virtual Speaker"},   // PKEY_Device_DeviceDesc
      {"{b3f8fa53-0004-438e-9003-51a46e139bfc},6", "Sonaquill Virtual Audio"},
  }};
  for (const Value& value : kValues) {
    // A failed write is dropped: the values already written stay, the rest are still tried.
    (void)(*key)->set_string_value(value.name, ascii_as_utf16le_with_nul(value.data));
  }
  return {};
}

std::filesystem::path find_installer_script(KnownFolders& folders, FileSystem& files) {
  std::filesystem::path base = folders.current_directory().value_or(std::filesystem::path());
  std::filesystem::path candidates[] = {
      base / kInstallerScriptName,
      base / kBackendSourceFolder / kInstallerScriptName,
  };
  for (const auto& candidate : candidates) {
    if (files.exists(candidate)) return candidate;
  }
  return std::filesystem::path(kInstallerScriptName);
}

std::string installer_command_text(std::string_view script_path) {
  return "Start-Process powershell.exe -Verb RunAs -ArgumentList '-NoProfile -ExecutionPolicy Bypass -File \"" +
         quote_for_powershell_single_quoted(script_path) + "\"'";
}

void launch_virtual_speaker_installer(KnownFolders& folders, FileSystem& files, ProcessLauncher& processes) {
  // A path without a Unicode form is passed as the bare name, for the shell to look for.
  std::string script = path_to_utf8(find_installer_script(folders, files)).value_or(std::string(kInstallerScriptName));
  const std::string arguments[] = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                   installer_command_text(script)};
  // Nothing waits for the installer or learns its outcome; a failed start is dropped.
  (void)processes.start_command_line(build_windows_command_line("powershell", arguments));
}

}  // namespace sonaquill
