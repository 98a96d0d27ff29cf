#pragma once

#include <windows.h>

#include "platform/file_system.h"

namespace sonaquill::win32 {

// The OsError for a Win32 error code: the system's message without its line end.
OsError os_error(DWORD code);
// The calling thread's last error (GetLastError).
OsError last_os_error();

// FileSystem over the Win32 file calls (wide paths throughout). Stateless; any thread.
class Win32FileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override;
  std::expected<void, OsError> create_directories(const std::filesystem::path& path) override;
  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) override;
  std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  // ReplaceFileW over an existing `to` (which keeps its attributes and security), MoveFileExW
  // otherwise. A read-only `to` is refused with ERROR_ACCESS_DENIED before anything moves.
  std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<void, OsError> remove(const std::filesystem::path& path) override;
  // Symbolic links (reparse points) are followed by the system to the final file; a path that
  // is no link, does not exist or is a link to nothing is returned as given.
  std::expected<std::filesystem::path, OsError> resolve_links(const std::filesystem::path& path) override;
};

}  // namespace sonaquill::win32
