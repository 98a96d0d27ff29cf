#pragma once

#include "platform/file_system.h"

namespace sonaquill {

// FileSystem over the C++ standard library and POSIX file calls. Stateless; safe to use from
// any thread. Errors carry errno and the system's message for it.
class StdFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override;
  std::expected<void, OsError> create_directories(const std::filesystem::path& path) override;
  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) override;
  std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<void, OsError> remove(const std::filesystem::path& path) override;
  std::expected<std::filesystem::path, OsError> resolve_links(const std::filesystem::path& path) override;
};

// The OsError for an errno value, with the system's message for it.
OsError os_error_from_errno(int code);

}  // namespace sonaquill
