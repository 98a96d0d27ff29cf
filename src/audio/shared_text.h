#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace sonaquill {

// A text behind a lock of its own, for values read by one thread while another may replace
// them. The lock is held only for a copy or an assignment, never across other locks.
class SharedText {
 public:
  explicit SharedText(std::string text) : text_(std::move(text)) {}

  std::string get() const {
    std::scoped_lock guard(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::scoped_lock guard(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace sonaquill
