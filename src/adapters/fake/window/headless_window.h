#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app.h"
#include "host/command_call.h"

namespace sonaquill::fake {

// A window backend without a window: the event loop runs posted tasks on the thread that
// called run(); page calls and a close are posted from any thread.
class HeadlessWindow final : public WindowBackend {
 public:
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

  // `sink` sees every emitted event, on the emitting thread, one at a time.
  explicit HeadlessWindow(EventSink sink = {});

  int run(const AppConfig& config, EventLoopCallbacks callbacks) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  // Any thread. Delivered on the loop thread after the ready callback, in posting order.
  void post_call(CommandCall call);
  void post(std::function<void()> task);
  // Any thread. The last window closes: the loop ends with `exit_code`.
  void close(int exit_code = 0);
  // Any thread. Makes emit() fail with `error` (nullopt: succeed again).
  void fail_emit(std::optional<std::string> error);

  std::vector<std::pair<std::string, std::string>> events() const;
  // The configuration the loop was started with (empty before run()).
  AppConfig config() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  EventLoopCallbacks callbacks_;
  AppConfig config_;

  mutable std::mutex events_mutex_;
  EventSink sink_;
  std::optional<std::string> emit_error_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace sonaquill::fake
