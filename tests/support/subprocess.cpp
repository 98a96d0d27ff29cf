/*
 * Runs a child program with its three standard streams on pipes and lets a test talk to it line by
 * line. start creates the pipes, spawns the child with their far ends as descriptors 0 to 2, and
 * keeps the near ends. read_line collects standard output in out_buffer_ and hands out whole
 * lines. wait polls for the exit and caches it in status_, and the destructor kills and reaps a
 * child whose status was never collected before closing the descriptors. error_output reads
 * standard error to its end, so it returns only once the child has closed it.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace sonaquill::test {

std::string ExitStatus::describe() const {
  if (!signaled) return "with exit code " + std::to_string(value);
  return "by signal " + std::to_string(value) + " (" + ::strsignal(value) + ")";  // NOLINT(concurrency-mt-unsafe)
}
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero so that poll returns at once when the deadline has passed; a negative timeout
// would make poll wait without limit.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::expected<std::unique_ptr<Subprocess>, std::string> Subprocess::start(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies made onto 0, 1 and 2, since
  // dup2 clears the flag on those copies.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv must start with a full path. The child inherits this
  // process's environment, including variables set by a ScopedVariable.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent closes the child's ends whether or not the spawn worked, so reads on out_ and err_
  // see end of file once the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns the error number rather than setting errno, hence strerror(rc).
    return std::unexpected(std::string("posix_spawn: ") + std::strerror(rc));
  }
  // A child that stops reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Subprocess>(new Subprocess(pid, in[1], out[0], err[0]));
}

Subprocess::~Subprocess() {
  // Only a child that wait never reaped is killed; after reaping, the process id may belong to
  // another process.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Subprocess::write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  // Loops over partial writes. With SIGPIPE ignored, writing to a child that closed its input
  // fails with EPIPE, and the result is false.
  while (in_ >= 0 && done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return done == text.size();
}

void Subprocess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Buffered lines are returned before any poll, so several lines from one read come out one per
    // call.
    if (auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    // After end of output, only complete lines are returned; text after the last newline is not.
    if (out_closed_) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // The timeout is recomputed from the deadline each round, so repeated partial reads cannot
    // stretch the wait; a zero timeout polls once.
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed. A hang-up counts as ready, and the read below then returns 0
    // and sets out_closed_.
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_closed_ = true;
      continue;
    }
    out_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<ExitStatus> Subprocess::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    // WNOHANG with a 5 ms sleep between tries, rather than a blocking wait, lets a zero timeout
    // check once and return nullopt while the child runs.
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = WIFSIGNALED(raw) ? ExitStatus{true, WTERMSIG(raw)} : ExitStatus{false, WEXITSTATUS(raw)};
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Once cached, later calls return the status at once.
  return status_;
}

std::string Subprocess::error_output() {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(err_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace sonaquill::test
