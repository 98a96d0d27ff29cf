#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace sonaquill::fake {

enum class FileOp : std::uint8_t { Exists, CreateDirectories, ReadFile, WriteFile, Rename, Remove };

// An in-memory file system with POSIX-like rules and injected failures. Thread-safe.
//
// Paths are compared after lexical normalisation; "." (the working directory) and "/" always
// exist. Files need an existing parent folder. A read-only folder refuses every change of
// its direct entries with EACCES, as a folder without write permission does; a read-only
// file can be neither written nor replaced by a rename. There are no symbolic links and no
// permission bits beyond read-only: every path resolves to itself.
class FakeFileSystem final : public FileSystem {
 public:
  FakeFileSystem();

  bool exists(const std::filesystem::path& path) override;
  std::expected<void, OsError> create_directories(const std::filesystem::path& path) override;
  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) override;
  std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<void, OsError> remove(const std::filesystem::path& path) override;
  std::expected<std::filesystem::path, OsError> resolve_links(const std::filesystem::path& path) override;

  // Every later `op` on `path` fails with `error` (for rename, `path` may name either side;
  // an empty path matches every path). An injected write failure leaves the first half of
  // the bytes in the file, as a write cut off by a full disk does.
  void fail(FileOp op, const std::filesystem::path& path, OsError error);
  void clear_failures();
  void set_read_only(const std::filesystem::path& folder_or_file, bool read_only = true);

  // Test set-up and inspection; these bypass failures and read-only folders.
  void add_directory(const std::filesystem::path& path);                  // with every missing parent
  void set_file(const std::filesystem::path& path, std::string content);  // parents created
  std::optional<std::string> file(const std::filesystem::path& path) const;
  bool has_directory(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> files() const;
  // Calls that could change something (create, write, rename, remove), in call order, as
  // "write_file /a/b" or "rename /a/b -> /a/c".
  std::vector<std::string> changes() const;

  static OsError permission_denied() { return {13, "Permission denied"}; }
  static OsError not_found() { return {2, "No such file or directory"}; }

 private:
  struct Failure {
    FileOp op;
    std::filesystem::path path;
    OsError error;
  };

  static std::filesystem::path key(const std::filesystem::path& path);
  static std::filesystem::path parent(const std::filesystem::path& normal);
  std::optional<OsError> injected(FileOp op, const std::filesystem::path& a, const std::filesystem::path& b = {}) const;
  void add_directory_locked(const std::filesystem::path& normal);
  bool read_only_parent(const std::filesystem::path& normal) const;

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> files_;
  std::set<std::filesystem::path> directories_;
  std::set<std::filesystem::path> read_only_;
  std::vector<Failure> failures_;
  std::vector<std::string> changes_;
};

}  // namespace sonaquill::fake
