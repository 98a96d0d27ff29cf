#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/instance_gate.h"

namespace sonaquill {

// The folder of the user's runtime files: `xdg_runtime_dir` (the value of XDG_RUNTIME_DIR) when
// it is an absolute path, else `<fallback_parent>/sonaquill-<uid>`, made with rights 0700 and
// used only while it is a real folder of `uid`'s own that no one else may enter.
std::expected<std::filesystem::path, OsError> user_runtime_folder(
    std::optional<std::string> xdg_runtime_dir, uid_t uid, const std::filesystem::path& fallback_parent = "/tmp");

// The place is an exclusive flock on `<folder>/sonaquill.lock`, which the kernel drops when
// the holder ends however it ends; the channel is a unix stream socket
// `<folder>/sonaquill.sock`. Whatever lock file or socket a crash left behind is reused: the
// lock decides, and the holder replaces the socket. Both are created readable by the user
// alone and are not inherited by started programs. A later start sends "show\n" and waits for
// "ok\n".
class UnixInstanceGate final : public InstanceGate {
 public:
  // `folder`: where the files live, or why there is no such folder (claim() fails with it).
  explicit UnixInstanceGate(std::expected<std::filesystem::path, OsError> folder);
  // Stops listening and drops the place.
  ~UnixInstanceGate() override;
  UnixInstanceGate(const UnixInstanceGate&) = delete;
  UnixInstanceGate& operator=(const UnixInstanceGate&) = delete;

  std::expected<Claim, OsError> claim() override;
  std::expected<void, OsError> listen(std::function<void()> on_show) override;
  std::expected<void, OsError> ask_holder_to_show() override;

 private:
  void serve(std::function<void()> on_show);

  std::expected<std::filesystem::path, OsError> folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread listener_;
};

}  // namespace sonaquill
