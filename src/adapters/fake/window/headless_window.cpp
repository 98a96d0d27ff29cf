/*
 * Runs a windowless event loop: run() stores the config and callbacks, calls the ready callback,
 * then pops queued tasks one at a time under mutex_ and runs each with the lock released, until
 * close() has set an exit code and the queue is empty. emit() records every event under its own
 * lock and passes it to the sink, or fails while fail_emit() has set an error.
 */
#include "adapters/fake/window/headless_window.h"

namespace sonaquill::fake {

HeadlessWindow::HeadlessWindow(EventSink sink) : sink_(std::move(sink)) {}

int HeadlessWindow::run(const AppConfig& config, EventLoopCallbacks callbacks) {
  {
    std::lock_guard lock(mutex_);
    config_ = config;
    callbacks_ = std::move(callbacks);
  }
  if (callbacks_.ready) callbacks_.ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Wakes on a new task or on a close; queued tasks are drained before the exit code is
      // honoured, so a task posted after close() still runs if it arrives before the queue
      // empties.
      wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
      if (tasks_.empty()) return *exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the lock released, so a task may itself call post() or close() without blocking on
    // mutex_.
    task();
  }
}

std::expected<void, std::string> HeadlessWindow::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(events_mutex_);
  if (emit_error_) return std::unexpected(*emit_error_);
  events_.emplace_back(std::string(event), std::string(payload_json));
  // The sink is called with events_mutex_ held, which is what keeps concurrent emits reaching it
  // one at a time.
  if (sink_) sink_(event, payload_json);
  return {};
}

void HeadlessWindow::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

void HeadlessWindow::post_call(CommandCall call) {
  // The call moves into the task; callbacks_ is read on the loop thread, after run() has stored
  // it.
  post([this, call = std::move(call)]() mutable { callbacks_.call(std::move(call)); });
}

void HeadlessWindow::close(int exit_code) {
  std::lock_guard lock(mutex_);
  // Tasks posted before the close still run; the loop ends once the queue is empty.
  exit_code_ = exit_code;
  wake_.notify_one();
}

void HeadlessWindow::fail_emit(std::optional<std::string> error) {
  std::lock_guard lock(events_mutex_);
  emit_error_ = std::move(error);
}

std::vector<std::pair<std::string, std::string>> HeadlessWindow::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

AppConfig HeadlessWindow::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

}  // namespace sonaquill::fake
