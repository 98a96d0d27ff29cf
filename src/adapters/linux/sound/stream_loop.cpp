/*
 * Owns one threaded libpulse main loop with two client contexts, one for outputs and one for
 * captures. open builds both contexts, starts the thread, queues the priority request to run first
 * on it, and blocks under the loop lock until both contexts are READY. on_context_state wakes that
 * wait on every state change; once ready_ is set, it also reports connection loss to the
 * registered members. SharedStreamLoop hands out one loop behind a mutex and opens a new one when
 * the current loop is no longer usable.
 */
#include "adapters/linux/sound/stream_loop.h"

#include <algorithm>
#include <utility>

#include "adapters/linux/sound/pulse_loop_lock.h"

namespace sonaquill::pulse {

Result<std::shared_ptr<StreamLoop>> StreamLoop::open(const std::optional<std::string>& server,
                                                     PriorityRequests priority) {
  // Plain new because the constructor is private. Every early return below destroys the loop
  // through this shared_ptr, and ~StreamLoop skips contexts that are still null.
  std::shared_ptr<StreamLoop> loop(new StreamLoop());
  loop->requests_ = std::move(priority);
  loop->mainloop_ = pa_threaded_mainloop_new();
  if (loop->mainloop_ == nullptr) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));
  pa_threaded_mainloop_set_name(loop->mainloop_, "sonaquill-audio");
  for (pa_context*& context : loop->contexts_) {
    context = new_client_context(loop->api());
    if (context == nullptr) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));
    // The state callback is set before connecting, so no state change is missed.
    pa_context_set_state_callback(context, &StreamLoop::on_context_state, loop.get());
    // PA_CONTEXT_NOAUTOSPAWN: if no server runs, none is started and the connect fails.
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(Error::from_code(pa_context_errno(context)));
    }
  }
  if (pa_threaded_mainloop_start(loop->mainloop_) < 0) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));

  // Declared after loop, so on a failed return the lock is released before the loop is destroyed.
  // pa_threaded_mainloop_wait drops the lock while it waits.
  LoopLock lock(loop->mainloop_);
  // The first thing the thread does, before it carries any sound.
  pa_threaded_mainloop_once_unlocked(loop->mainloop_, &StreamLoop::on_started, loop.get());
  for (pa_context* context : loop->contexts_) {
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(Error::from_code(pa_context_errno(context)));
      pa_threaded_mainloop_wait(loop->mainloop_);
    }
  }
  // Set only once both contexts are ready. Failures during opening are therefore returned by open
  // and are not reported to members.
  loop->ready_ = true;
  return loop;
}

StreamLoop::~StreamLoop() {
  if (mainloop_ == nullptr) return;
  {
    // Callbacks are cleared before disconnecting so that no state callback reaches the object
    // being destroyed.
    LoopLock lock(mainloop_);
    for (pa_context* context : contexts_) {
      if (context == nullptr) continue;
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
  }
  // The thread is stopped outside the lock; the contexts are unreferenced and the loop freed only
  // after it has stopped.
  pa_threaded_mainloop_stop(mainloop_);
  for (pa_context* context : contexts_) {
    if (context != nullptr) pa_context_unref(context);
  }
  pa_threaded_mainloop_free(mainloop_);
}

bool StreamLoop::usable() const {
  return ready_ && std::ranges::all_of(contexts_, [](pa_context* context) {
           return pa_context_get_state(context) == PA_CONTEXT_READY;
         });
}

// No duplicate check: a member added twice is told twice, and one remove erases every copy.
void StreamLoop::add(Member* member) { members_.push_back(member); }

void StreamLoop::remove(Member* member) { std::erase(members_, member); }

void StreamLoop::captured() {
  for (Member* member : members_) member->on_captured();
}

void StreamLoop::on_context_state(pa_context* context, void* userdata) {
  auto* self = static_cast<StreamLoop*>(userdata);
  // Gated on ready_, so failures seen while open is still waiting only wake open.
  if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    const int code = pa_context_errno(context);
    // By index: a member's error callback may not add or remove members, but the vector is
    // read afresh each step all the same.
    for (std::size_t i = 0; i < self->members_.size(); ++i) self->members_[i]->on_connection_lost(code);
  }
  // Wakes open's wait on every state change, good or bad.
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void StreamLoop::on_started(pa_threaded_mainloop*, void* userdata) {
  auto* self = static_cast<StreamLoop*>(userdata);
  // The release store pairs with the acquire load in priority().
  self->priority_.store(raise_thread_priority(self->requests_), std::memory_order_release);
}

Result<std::shared_ptr<StreamLoop>> SharedStreamLoop::get() {
  std::scoped_lock guard(mutex_);
  if (loop_) {
    // usable() needs the loop lock, taken here while the mutex is also held.
    LoopLock lock(loop_->mainloop());
    if (loop_->usable()) return loop_;
  }
  // The streams still on a failed loop keep it until they go.
  loop_.reset();
  auto opened = StreamLoop::open(server_);
  if (!opened) return std::unexpected(opened.error());
  loop_ = *opened;
  return loop_;
}

}  // namespace sonaquill::pulse
