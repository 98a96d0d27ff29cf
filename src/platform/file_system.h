#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonaquill {

// A failure of file work: the system's message and its error number, displayed as
// "{message} (os error {code})". Code 0 marks a failure the system did not report (a write
// that took no bytes); it displays as the message alone.
struct OsError {
  int code = 0;
  std::string message;

  std::string display() const {
    if (code == 0) return message;
    return message + " (os error " + std::to_string(code) + ")";
  }
  friend bool operator==(const OsError&, const OsError&) = default;
};

// File work on whole files. Paths are used exactly as given; nothing here interprets them.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Whether any entry (file, folder, link) exists at the path: the path's metadata reads.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Creates the folder and every missing parent.
  virtual std::expected<void, OsError> create_directories(const std::filesystem::path& path) = 0;
  // The whole content of a file.
  virtual std::expected<std::string, OsError> read_file(const std::filesystem::path& path) = 0;
  // Creates or truncates the file, writes all of `bytes` and closes the file. The bytes are not
  // flushed to the disk (no fsync / FlushFileBuffers) on any system: a moving slider saves
  // settings.json up to ~60 times a second on the command path, and a flush costs a few
  // milliseconds each and, on a busy disk, up to most of a second (one busy disk, 200 saves of
  // settings.json: 8 ms median and 645 ms at most with a flush, 4 ms and 47 ms without). The save's
  // write-then-replace already keeps the old file whole when the process dies midway; only a
  // crash of the whole system within the disk cache's write-back delay can lose the last change.
  virtual std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Replaces `to` with `from` in one step (same folder). A write-protected `to` is not
  // replaced (EACCES), as Windows refuses to replace a read-only file: a replacing save must
  // not get around a protection that a direct write would have met. The new file takes over
  // the permissions of the `to` it replaces, as Windows' ReplaceFile keeps its attributes.
  virtual std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::expected<void, OsError> remove(const std::filesystem::path& path) = 0;
  // The file that writing to `path` reaches: `path` itself, or the end of the chain of
  // symbolic links it starts (a relative link read from the link's folder). A path that does
  // not exist, or a link to nothing, resolves to where the file would be. A chain that loops
  // fails with ELOOP.
  virtual std::expected<std::filesystem::path, OsError> resolve_links(const std::filesystem::path& path) = 0;
};

}  // namespace sonaquill
