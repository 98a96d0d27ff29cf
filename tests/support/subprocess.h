#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonaquill::test {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  bool signaled = false;
  int value = 0;  // exit code or signal number
  bool clean_exit(int code = 0) const { return !signaled && value == code; }
  // "with exit code 1", "by signal 11 (Segmentation fault)".
  std::string describe() const;
};

// A child program with its standard input, output and error on pipes. Not thread-safe.
// A child still running when the object goes is killed by its process id and reaped.
class Subprocess {
 public:
  static std::expected<std::unique_ptr<Subprocess>, std::string> start(const std::vector<std::string>& argv);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // False when the child no longer reads.
  bool write_line(std::string_view line);
  void close_input();
  // The next line of standard output without its newline; nullopt at the end of output or
  // when none has come within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the child to end; nullopt when it is still running after `timeout`.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // Everything the child wrote to standard error, once it has ended.
  std::string error_output();

 private:
  Subprocess(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}

  pid_t pid_;
  int in_;
  int out_;
  int err_;
  std::string out_buffer_;
  bool out_closed_ = false;
  std::optional<ExitStatus> status_;
};

}  // namespace sonaquill::test
