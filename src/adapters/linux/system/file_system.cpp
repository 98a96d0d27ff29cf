#include "adapters/linux/system/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sonaquill {
namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] std::string strerror_result(char* text, const char*) { return text; }
[[maybe_unused]] std::string strerror_result(int rc, const char* buffer) {
  return rc == 0 ? std::string(buffer) : std::string("Unknown error");
}

// Closes the descriptor when it goes out of scope; a failure to close is dropped (the data
// was already flushed or the operation has already failed).
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<OsError> last_error() { return std::unexpected(os_error_from_errno(errno)); }

}  // namespace

OsError os_error_from_errno(int code) {
  char buffer[256] = {};
  return OsError{code, strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer)};
}

bool StdFileSystem::exists(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, OsError> StdFileSystem::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(OsError{ec.value(), ec.message()});
  return {};
}

std::expected<std::string, OsError> StdFileSystem::read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  std::string content;
  struct stat info{};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, OsError> StdFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_error();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(OsError{0, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // No fsync: see FileSystem::write_file.
  return {};
}

std::expected<void, OsError> StdFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) asks only the folder for permission. A file without any write bit counts as
  // protected even for root, like a file with the Windows read-only attribute.
  struct stat target{};
  if (::stat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    const bool protected_file = (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                                ::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0;
    if (protected_file) return std::unexpected(os_error_from_errno(EACCES));
    // The replacement keeps the permissions of the file it replaces (a private file stays
    // private); a failure here replaces nothing.
    if (::chmod(from.c_str(), target.st_mode & 07777) != 0) return last_error();
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::expected<void, OsError> StdFileSystem::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<std::filesystem::path, OsError> StdFileSystem::resolve_links(const std::filesystem::path& path) {
  // As many links as the system itself follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat info{};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return std::unexpected(OsError{ec.value(), ec.message()});
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(os_error_from_errno(ELOOP));
}

}  // namespace sonaquill
