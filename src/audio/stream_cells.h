#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace sonaquill {

// A 32-bit float kept as its bit pattern in one lock-free atomic word.
class AtomicF32 {
 public:
  constexpr AtomicF32() = default;
  explicit AtomicF32(float value) : bits_(std::bit_cast<std::uint32_t>(value)) {}

  float load() const { return std::bit_cast<float>(bits_.load()); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value)); }

 private:
  std::atomic<std::uint32_t> bits_{0};  // 0.0f
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// A stream's last failure text behind a lock of its own. Written by the error callback on
// the stream's thread and by commands; never touched by a data callback.
class ErrorSlot {
 public:
  void set(std::string text) {
    std::scoped_lock guard(mutex_);
    text_ = std::move(text);
  }
  void clear() {
    std::scoped_lock guard(mutex_);
    text_.reset();
  }
  std::optional<std::string> get() const {
    std::scoped_lock guard(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// The cells one output stream shares between its record (written by commands on the main
// thread) and its callbacks (read on the stream's thread, once per buffer). Held by
// shared_ptr; lives until the last holder is gone. Every cell but `error` is one atomic
// word, accessed without a lock.
struct StreamCells {
  AtomicF32 volume{1.0f};  // linear gain 0..1, before the gain curve
  std::atomic<bool> muted{false};
  std::atomic<std::uint32_t> delay_ms{0};  // synchronisation delay
  std::atomic<std::uint32_t> effect{0};    // AudioEffect code
  std::atomic<bool> active{false};         // true while the stream plays
  // Buffers that reached past the newest captured frame (a late capture): stream thread only
  // adds, anyone reads.
  std::atomic<std::uint64_t> late_buffers{0};
  ErrorSlot error;
};

}  // namespace sonaquill
