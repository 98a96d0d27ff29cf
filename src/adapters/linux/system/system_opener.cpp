/*
 * Builds a SystemOpener whose two actions both start xdg-open through the given launcher. open_url
 * passes the address unchanged. reveal first requires an absolute path that exists, then opens the
 * folder that holds it. Launch failures come back as text naming xdg-open.
 */
#include "adapters/linux/system/system_opener.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sonaquill {
namespace {

std::expected<void, std::string> start_xdg_open(ProcessLauncher& processes, const std::string& target) {
  std::vector<std::string> args{target};
  if (auto started = processes.start("xdg-open", args); !started) {
    return std::unexpected("failed to start xdg-open: " + started.error().display());
  }
  return {};
}

}  // namespace

SystemOpener xdg_opener(ProcessLauncher& processes) {
  SystemOpener opener;
  opener.open_url = [&processes](const std::string& url) { return start_xdg_open(processes, url); };
  opener.reveal = [&processes](const std::string& path) -> std::expected<void, std::string> {
    std::filesystem::path item(path);
    if (!item.is_absolute()) return std::unexpected("the path to reveal must be absolute: " + path);
    std::error_code error;
    // An error while checking also counts as missing.
    if (!std::filesystem::exists(item, error)) return std::unexpected("no such file or folder: " + path);
    // For "/home/u/notes.txt" this opens "/home/u".
    return start_xdg_open(processes, item.parent_path().string());
  };
  return opener;
}

}  // namespace sonaquill
