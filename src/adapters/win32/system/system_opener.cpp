/*
 * Builds the Windows SystemOpener from two lambdas. open_url hands the address to the shell's
 * handler. reveal checks the path, then starts File Explorer through the given launcher, which it
 * holds by reference. Every failure comes back as a readable message that names the address or
 * path.
 */
#include "adapters/win32/system/system_opener.h"

#include <filesystem>
#include <string>

#include "adapters/win32/system/process.h"
#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {

SystemOpener windows_opener(ProcessLauncher& processes) {
  SystemOpener opener;
  opener.open_url = [](const std::string& url) -> std::expected<void, std::string> {
    if (auto opened = open_with_system_handler(url); !opened) {
      return std::unexpected("failed to open " + url + ": " + opened.error().display());
    }
    return {};
  };
  opener.reveal = [&processes](const std::string& path) -> std::expected<void, std::string> {
    // The path goes through UTF-16 so that std::filesystem sees the same characters Windows will
    // see.
    std::filesystem::path item(to_wide(path));
    // A relative path would be resolved against Explorer's own working directory, so it is refused
    // before anything is started.
    if (!item.is_absolute()) return std::unexpected("the path to reveal must be absolute: " + path);
    std::error_code error;
    // The error_code form does not throw, and a path whose existence cannot be checked is reported
    // as missing too.
    if (!std::filesystem::exists(item, error)) return std::unexpected("no such file or folder: " + path);
    // Explorer reads its own command line: the path goes in double quotes after "/select,"
    // (a Windows path cannot hold a double quote).
    std::string line = "explorer.exe /select,\"" + path + "\"";
    // Explorer parses its command line itself, so the whole line is passed as one string rather
    // than as an argument list.
    if (auto started = processes.start_command_line(line); !started) {
      return std::unexpected("failed to start File Explorer: " + started.error().display());
    }
    return {};
  };
  return opener;
}

}  // namespace sonaquill::win32
