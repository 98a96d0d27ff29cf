/*
 * Implements the file-system port on Win32 wide-path calls and turns OS errors into OsError using
 * the system's message text. A small owning FileHandle closes each opened file whenever the
 * function returns, so early error returns leak no handle. A save combines write_file with rename,
 * which replaces an existing target in place and moves the file otherwise. resolve_links asks the
 * system for the final path behind a link.
 */
#include "adapters/win32/system/file_system.h"

#include <algorithm>
#include <string>
#include <utility>

#include "adapters/win32/system/com.h"

namespace sonaquill::win32 {
namespace {

// This must run directly after the failing call, before anything else can overwrite the thread's
// last error.
std::unexpected<OsError> failure() { return std::unexpected(last_os_error()); }

// Closes the handle when it goes; a failed close is dropped (the data was written or the
// operation has failed already).
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes the "\\?\" that GetFinalPathNameByHandleW puts before a drive path.
std::wstring without_long_path_prefix(std::wstring path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
  // The UNC form is checked first because it also starts with the plain prefix.
  // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
  if (path.starts_with(kUncPrefix)) return L"\\\\" + path.substr(kUncPrefix.size());
  if (path.starts_with(kPrefix)) return path.substr(kPrefix.size());
  return path;
}

}  // namespace

OsError os_error(DWORD code) {
  std::string message = system_message(code);
  // Strips the CR LF and spaces that FormatMessageW leaves at the end.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Unknown error";
  return OsError{static_cast<int>(code), std::move(message)};
}

OsError last_os_error() { return os_error(GetLastError()); }

bool Win32FileSystem::exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<void, OsError> Win32FileSystem::create_directories(const std::filesystem::path& path) {
  std::filesystem::path current;
  for (const std::filesystem::path& part : path) {
    current /= part;
    if (part == current.root_name() || part == current.root_directory() || part == current.root_path()) continue;
    if (CreateDirectoryW(current.c_str(), nullptr)) continue;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(current.c_str());
    bool is_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // An existing folder counts as success. An existing file of the same name fails with the
    // create's error.
    if (error == ERROR_ALREADY_EXISTS && is_folder) continue;
    if (error == ERROR_ACCESS_DENIED && is_folder) continue;  // a drive root or a protected parent
    return std::unexpected(os_error(error));
  }
  return {};
}

std::expected<std::string, OsError> Win32FileSystem::read_file(const std::filesystem::path& path) {
  FileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure();
  std::string content;
  LARGE_INTEGER size;
  // The size is used only to reserve room; if it cannot be read, the loop below still reads the
  // whole file.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[8192];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return failure();
    if (read == 0) break;
    content.append(buffer, read);
  }
  return content;
}

std::expected<void, OsError> Win32FileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_ALWAYS truncates an existing file, and other processes may only read it while it is
  // open.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure();
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so larger buffers go in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return failure();
    if (written == 0) return std::unexpected(OsError{0, "failed to write whole buffer"});
    bytes.remove_prefix(written);
  }
  // No FlushFileBuffers: see FileSystem::write_file.
  return {};
}

std::expected<void, OsError> Win32FileSystem::rename(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  DWORD attributes = GetFileAttributesW(to.c_str());
  // Only an existing target that is not a directory takes the ReplaceFileW path; a missing target
  // goes to MoveFileExW.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // Checked here, not left to the call: not every file system refuses to replace a read-only
    // file, and a save must not get around a protection that a direct write would meet.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return std::unexpected(os_error(ERROR_ACCESS_DENIED));
    if (!ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      return failure();
    }
    return {};
  }
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return failure();
  return {};
}

std::expected<void, OsError> Win32FileSystem::remove(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return failure();
  return {};
}

std::expected<std::filesystem::path, OsError> Win32FileSystem::resolve_links(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  // The path query needs no access rights, and FILE_FLAG_BACKUP_SEMANTICS lets the call open
  // directories as well.
  FileHandle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return path;  // a link to nothing
    return std::unexpected(os_error(error));
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED);
    if (length == 0) return failure();
    // On success the length excludes the terminating NUL; when the buffer is too small, it is the
    // size needed including the NUL. A 300-character path first returns 301 from a 260-wide
    // buffer, then 300 into the resized one.
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length);
  }
  return std::filesystem::path(without_long_path_prefix(std::move(final_path)));
}

}  // namespace sonaquill::win32
