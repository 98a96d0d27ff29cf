/*
 * Keeps the answers a test sets for known folders and the working directory behind one mutex; each
 * getter returns a copy of the stored optional.
 */
#include "adapters/fake/system/known_folders.h"

namespace sonaquill::fake {

// folders_ is indexed by the KnownFolder value, so a folder with value i gets the i-th path here;
// at() throws std::out_of_range for any value of 3 or more.
FakeKnownFolders::FakeKnownFolders()
    : folders_{std::filesystem::path("/home/tester"), std::filesystem::path("/home/tester/AppData/Roaming"),
               std::filesystem::path("/home/tester/AppData/Local")},
      current_directory_(std::filesystem::path("/work")) {}

std::optional<std::filesystem::path> FakeKnownFolders::known_folder(KnownFolder folder) {
  std::lock_guard lock(mutex_);
  return folders_.at(static_cast<std::size_t>(folder));
}

std::optional<std::filesystem::path> FakeKnownFolders::current_directory() {
  std::lock_guard lock(mutex_);
  return current_directory_;
}

void FakeKnownFolders::set_folder(KnownFolder folder, std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  folders_.at(static_cast<std::size_t>(folder)) = std::move(path);
}

void FakeKnownFolders::set_current_directory(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  current_directory_ = std::move(path);
}

}  // namespace sonaquill::fake
