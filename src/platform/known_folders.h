#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sonaquill {

enum class KnownFolder : std::uint8_t { Profile, RoamingAppData, LocalAppData };

// The user's known folders and the process's working directory.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // nullopt when the folder service cannot resolve the folder.
  virtual std::optional<std::filesystem::path> known_folder(KnownFolder folder) = 0;
  // nullopt when the working directory cannot be read.
  virtual std::optional<std::filesystem::path> current_directory() = 0;
};

}  // namespace sonaquill
