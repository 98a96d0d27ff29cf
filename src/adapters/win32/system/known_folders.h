#pragma once

#include "platform/known_folders.h"

namespace sonaquill::win32 {

// SHGetKnownFolderPath (no flags, no access token) for the three folders; GetCurrentDirectoryW
// for the working directory. Stateless; any thread.
class Win32KnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) override;
  std::optional<std::filesystem::path> current_directory() override;
};

}  // namespace sonaquill::win32
