#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/sound/pulse_connection.h"
#include "adapters/linux/sound/thread_priority.h"

namespace sonaquill::pulse {

// The server connections of an audio I/O library's streams on one threaded main loop: a
// single thread runs every stream's callbacks, in the order the server's messages come, and
// asks once, from inside, for real-time scheduling (see thread_priority.h).
//
// Captures have a connection of their own. PipeWire's pulse server holds a client's recorded
// sound back while any other message to that client is queued; on a connection shared with
// outputs, whose write requests then never stop coming, a busy machine kept the capture
// waiting for seconds.
//
// Locking: every call on the context or a stream of it, and every member below marked so,
// needs the loop lock (LoopLock), which the loop's thread holds while it runs callbacks.
// Streams keep the loop alive by a shared_ptr; the last one to go stops the thread.
class StreamLoop {
 public:
  // What a stream of the loop hears: on the loop's thread, loop lock held.
  class Member {
   public:
    // A connection of the loop failed: the server is gone or has dropped this client.
    virtual void on_connection_lost(int error_code) = 0;
    // A capture of the loop passed new sound on: an output waiting for it can write now.
    virtual void on_captured() {}

   protected:
    ~Member() = default;
  };

  // Connects to `server` (nullopt: libpulse's choice) and waits until both connections are
  // ready. Any thread but a loop's.
  static Result<std::shared_ptr<StreamLoop>> open(const std::optional<std::string>& server,
                                                  PriorityRequests priority = system_priority_requests());
  ~StreamLoop();
  StreamLoop(const StreamLoop&) = delete;
  StreamLoop& operator=(const StreamLoop&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_); }
  // The connection for outputs, and the one for captures.
  pa_context* context() const { return contexts_[kOutputs]; }
  pa_context* capture_context() const { return contexts_[kCaptures]; }

  // Loop lock held. False once a connection has failed: streams can no longer be built.
  bool usable() const;
  // Loop lock held. A member is told of a lost connection until it is removed.
  void add(Member* member);
  void remove(Member* member);
  // Loop lock held: tells every member that a capture passed new sound on.
  void captured();

  // What the loop's thread was granted; Unknown until it has asked. Any thread.
  ThreadPriority priority() const { return priority_.load(std::memory_order_acquire); }

 private:
  StreamLoop() = default;

  static void on_context_state(pa_context* context, void* self);
  static void on_started(pa_threaded_mainloop* loop, void* self);

  enum Connection : std::size_t { kOutputs, kCaptures, kConnections };

  PriorityRequests requests_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* contexts_[kConnections] = {};
  std::atomic<ThreadPriority> priority_{ThreadPriority::Unknown};
  bool ready_ = false;            // loop lock held
  std::vector<Member*> members_;  // loop lock held
};

// The loop an audio I/O library's streams share: made on the first stream, made anew when
// the server went away (a restarted server gets a new connection). Any thread but a loop's.
class SharedStreamLoop {
 public:
  explicit SharedStreamLoop(std::optional<std::string> server) : server_(std::move(server)) {}
  Result<std::shared_ptr<StreamLoop>> get();

 private:
  std::optional<std::string> server_;
  std::mutex mutex_;
  std::shared_ptr<StreamLoop> loop_;  // guarded by mutex_
};

}  // namespace sonaquill::pulse
