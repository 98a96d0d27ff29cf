/*
 * Maps the platform's known folders onto XDG environment variables. Every lookup reads the
 * environment afresh through the injected Environment function, which the default constructor
 * binds to getenv. absolute_variable filters each value, and known_folder picks the XDG variable
 * first and a folder under HOME second.
 */
#include "adapters/linux/system/known_folders.h"

#include <cstdlib>
#include <system_error>

namespace sonaquill {

XdgKnownFolders::XdgKnownFolders()
    : XdgKnownFolders([](std::string_view name) -> std::optional<std::string> {
        // getenv is safe here: the program never changes its own environment.
        const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }) {}

XdgKnownFolders::XdgKnownFolders(Environment environment) : environment_(std::move(environment)) {}

std::optional<std::filesystem::path> XdgKnownFolders::absolute_variable(std::string_view name) const {
  std::optional<std::string> value = environment_(name);
  // Unset and empty both count as missing. A relative value such as "config" in XDG_CONFIG_HOME is
  // dropped as well, so RoamingAppData falls back to $HOME/.config.
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> XdgKnownFolders::known_folder(KnownFolder folder) {
  std::optional<std::filesystem::path> home = absolute_variable("HOME");
  switch (folder) {
    case KnownFolder::Profile: return home;
    case KnownFolder::RoamingAppData:
      if (auto config = absolute_variable("XDG_CONFIG_HOME")) return config;
      if (home) return *home / ".config";
      return std::nullopt;
    case KnownFolder::LocalAppData:
      if (auto data = absolute_variable("XDG_DATA_HOME")) return data;
      if (home) return *home / ".local" / "share";
      return std::nullopt;
  }
  // Reached only for a KnownFolder value that no case names.
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgKnownFolders::current_directory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

}  // namespace sonaquill
