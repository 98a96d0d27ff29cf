#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "platform/known_folders.h"

namespace sonaquill::fake {

// Known folders that the test sets. Each folder is either a path or unresolvable (nullopt);
// so is the working directory. Starts with every folder resolved under /home/tester and the
// working directory /work. Thread-safe.
class FakeKnownFolders final : public KnownFolders {
 public:
  FakeKnownFolders();

  std::optional<std::filesystem::path> known_folder(KnownFolder folder) override;
  std::optional<std::filesystem::path> current_directory() override;

  void set_folder(KnownFolder folder, std::optional<std::filesystem::path> path);
  void set_current_directory(std::optional<std::filesystem::path> path);

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<std::filesystem::path>, 3> folders_;
  std::optional<std::filesystem::path> current_directory_;
};

}  // namespace sonaquill::fake
