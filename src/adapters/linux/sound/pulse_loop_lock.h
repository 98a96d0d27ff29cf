#pragma once

#include <pulse/thread-mainloop.h>

namespace sonaquill::pulse {

// Holds a threaded main loop's lock for a scope. Never on the loop's own thread, which holds
// it already while it runs callbacks.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace sonaquill::pulse
