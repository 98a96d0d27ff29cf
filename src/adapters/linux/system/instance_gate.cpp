#include "adapters/linux/system/instance_gate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace sonaquill {
namespace {

constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
// How long either side waits for the other's bytes.
constexpr timeval kTalkTimeout{2, 0};

OsError os_error(int code) { return OsError{code, std::strerror(code)}; }  // NOLINT(concurrency-mt-unsafe)

// A descriptor closed when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<sockaddr_un, OsError> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected(os_error(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd) {
  // A peer that says nothing only costs the wait; the timeouts cannot fail on a valid socket.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kTalkTimeout, sizeof kTalkTimeout);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kTalkTimeout, sizeof kTalkTimeout);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until `expected` has arrived whole, the peer stops, or the timeout passes.
bool receive(int fd, std::string_view expected) {
  std::string got;
  char buffer[16];
  while (got.size() < expected.size()) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == expected;
}

}  // namespace

std::expected<std::filesystem::path, OsError> user_runtime_folder(std::optional<std::string> xdg_runtime_dir, uid_t uid,
                                                                  const std::filesystem::path& fallback_parent) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/') {
    return std::filesystem::path(*xdg_runtime_dir);
  }
  std::filesystem::path folder = fallback_parent / ("sonaquill-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  // Someone else may have made the name first in a shared folder: use it only when it is ours.
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return std::unexpected(OsError{EACCES, folder.string() + " is not a private folder of the user's own"});
  }
  return folder;
}

UnixInstanceGate::UnixInstanceGate(std::expected<std::filesystem::path, OsError> folder) : folder_(std::move(folder)) {}

UnixInstanceGate::~UnixInstanceGate() {
  if (listener_.joinable()) {
    // Wakes the accept() of the listening thread, which then ends.
    ::shutdown(listen_fd_, SHUT_RDWR);
    listener_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<InstanceGate::Claim, OsError> UnixInstanceGate::claim() {
  if (!folder_) return std::unexpected(folder_.error());
  if (lock_fd_ >= 0) return Claim::held;
  std::filesystem::path path = *folder_ / "sonaquill.lock";
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Claim::taken;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  lock_fd_ = fd.release();
  return Claim::held;
}

std::expected<void, OsError> UnixInstanceGate::listen(std::function<void()> on_show) {
  if (lock_fd_ < 0 || listener_.joinable()) return std::unexpected(os_error(EINVAL));
  std::filesystem::path path = *folder_ / "sonaquill.sock";
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  // The lock is ours, so a socket file here is a crashed holder's: nobody answers on it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  // Only the user may connect. Start-up is single-threaded, so the process-wide mask is
  // changed for the bind alone.
  mode_t mask = ::umask(077);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  int bind_error = errno;
  ::umask(mask);
  if (bound != 0) return std::unexpected(os_error(bind_error));
  if (::listen(fd.get(), 8) != 0) return std::unexpected(os_error(errno));
  listen_fd_ = fd.release();
  listener_ = std::thread([this, on_show = std::move(on_show)] { serve(on_show); });
  return {};
}

void UnixInstanceGate::serve(std::function<void()> on_show) {
  for (;;) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;  // shut down by the destructor
    }
    Fd connection(client);
    set_timeouts(client);
    if (!receive(client, kRequest)) continue;  // not a start of ours: dropped
    on_show();
    (void)send_all(client, kAnswer);  // a start that went away no longer needs the answer
  }
}

std::expected<void, OsError> UnixInstanceGate::ask_holder_to_show() {
  if (!folder_) return std::unexpected(folder_.error());
  auto address = socket_address(*folder_ / "sonaquill.sock");
  if (!address) return std::unexpected(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  set_timeouts(fd.get());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (!send_all(fd.get(), kRequest)) return std::unexpected(os_error(errno == 0 ? EPIPE : errno));
  if (!receive(fd.get(), kAnswer)) return std::unexpected(OsError{EPROTO, "the running copy did not answer"});
  return {};
}

}  // namespace sonaquill
