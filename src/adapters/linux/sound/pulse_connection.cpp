/*
 * Owns one libpulse context on a threaded main loop of its own, offering blocking queries and
 * commands to other threads plus watchers fed by server events. A blocking call takes the loop
 * lock, checks that the context is ready, starts an operation and waits on it. The wait releases
 * the lock, so the loop thread can run the answer callbacks. When the context fails, a one-second
 * timer replaces it with a fresh context, and once that context is ready a refresh reports what
 * changed meanwhile. Sink and server events start asynchronous refreshes whose completion replaces
 * known_ and calls every watcher with the old and new snapshots.
 */
#include "adapters/linux/sound/pulse_connection.h"

#include <utility>

#include "adapters/linux/sound/pulse_loop_lock.h"

namespace sonaquill::pulse {
namespace {

// 1,000,000 microseconds: one second between reconnect attempts.
constexpr pa_usec_t kReconnectDelayUsec = 1'000'000;

// Wakes every thread blocked in pa_threaded_mainloop_wait; the 0 means the signaller does not wait
// for a waiter to accept.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// What the server's list and info answers are collected into.
struct Gathered {
  Snapshot snapshot;
  bool failed = false;
  int error = PA_OK;
};

// libpulse calls this once per sink with eol 0, then once with eol > 0 at the end of the list, or
// with eol < 0 on failure. A failure keeps the sinks gathered so far, but every caller discards
// them because failed is set.
void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* gathered = static_cast<Gathered*>(userdata);
  if (eol < 0) {
    gathered->failed = true;
    gathered->error = pa_context_errno(context);
  } else if (eol == 0 && info != nullptr) {
    gathered->snapshot.sinks.push_back(sink_from_info(*info));
  }
}

// A null info means the query failed. A null default name, meaning the server has no default sink,
// becomes the empty string, as Snapshot expects.
void on_server_info(pa_context* context, const pa_server_info* info, void* userdata) {
  auto* gathered = static_cast<Gathered*>(userdata);
  if (info == nullptr) {
    gathered->failed = true;
    gathered->error = pa_context_errno(context);
    return;
  }
  gathered->snapshot.default_sink = info->default_sink_name ? info->default_sink_name : "";
}

// The answer of one command; index is filled only by load_module's callback.
struct Outcome {
  bool success = false;
  int error = PA_OK;
  std::uint32_t index = PA_INVALID_INDEX;
};

void on_success(pa_context* context, int success, void* userdata) {
  auto* outcome = static_cast<Outcome*>(userdata);
  outcome->success = success != 0;
  if (!success) outcome->error = pa_context_errno(context);
}

// load_module's answer is the new module's index, and PA_INVALID_INDEX there signals failure.
void on_index(pa_context* context, std::uint32_t index, void* userdata) {
  auto* outcome = static_cast<Outcome*>(userdata);
  outcome->success = index != PA_INVALID_INDEX;
  outcome->index = index;
  if (!outcome->success) outcome->error = pa_context_errno(context);
}

}  // namespace

// One refresh in flight: the sink list and the server info, answered in that order.
struct Connection::Refresh {
  Connection* connection = nullptr;
  Gathered gathered;
};

pa_context* new_client_context(pa_mainloop_api* api) {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Sonaquill");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "sonaquill");
  pa_context* context = pa_context_new_with_proplist(api, "Sonaquill", properties);
  pa_proplist_free(properties);
  return context;
}

// pa_strerror can return null for a code it does not know; the fixed text stands in so Error
// always has a message.
Error Error::from_code(int code) {
  const char* text = pa_strerror(code);
  return Error{code, text ? text : "Unknown error code"};
}

Connection::Connection(std::optional<std::string> server) : server_(std::move(server)) {}

// The loop is started before the context exists, and the lock is held from then on, so
// on_context_state cannot run before the wait below is reached. There are three outcomes: no loop
// or no context is an error; a context that fails to connect schedules a reconnect and is still
// returned; otherwise open waits for the first state answer.
Result<std::unique_ptr<Connection>> Connection::open(std::optional<std::string> server) {
  std::unique_ptr<Connection> connection(new Connection(std::move(server)));
  connection->mainloop_ = pa_threaded_mainloop_new();
  if (connection->mainloop_ == nullptr) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));
  if (pa_threaded_mainloop_start(connection->mainloop_) < 0) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));

  LoopLock lock(connection->mainloop_);
  if (auto started = connection->start_context(); !started) {
    // A null context_ means new_client_context failed; of start_context's failures, only that one
    // fails open.
    if (connection->context_ == nullptr) return std::unexpected(started.error());
    connection->last_error_ = started.error().code;
    connection->schedule_reconnect();
    return connection;
  }
  // The first answer, whatever it is: a server that is not there yet is tried again every
  // second by the reconnect timer, which on_context_state has set.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(connection->context_);
    // Stops at ready or at a failed state. For a failed state, on_context_state has already
    // scheduled the reconnect and signalled the loop, which ends this wait.
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(connection->mainloop_);
  }
  return connection;
}

// mainloop_ is null only when pa_threaded_mainloop_new failed in open.
Connection::~Connection() {
  if (mainloop_ == nullptr) return;
  {
    LoopLock lock(mainloop_);
    // closing_ is set under the lock before the disconnect, so the failed state that the
    // disconnect causes does not schedule a reconnect, and a timer that still fires returns at
    // once.
    closing_ = true;
    if (reconnect_timer_ != nullptr) {
      pa_threaded_mainloop_get_api(mainloop_)->time_free(reconnect_timer_);
      reconnect_timer_ = nullptr;
    }
    if (context_ != nullptr) pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(mainloop_);  // joins the loop's thread: no callback runs after this
  // Refreshes are cleared only after the loop thread has been joined, so no pending answer can
  // reach a freed Refresh.
  refreshes_.clear();
  if (context_ != nullptr) pa_context_unref(context_);
  pa_threaded_mainloop_free(mainloop_);
}

// Both callbacks carry this. PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server.
// context_ stays set even when the connect call fails, which is how open tells that case from a
// context that could not be made.
Result<void> Connection::start_context() {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  context_ = new_client_context(api);
  if (context_ == nullptr) return std::unexpected(Error::from_code(PA_ERR_INTERNAL));
  pa_context_set_state_callback(context_, &Connection::on_context_state, this);
  pa_context_set_subscribe_callback(context_, &Connection::on_subscription, this);
  if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(Error::from_code(pa_context_errno(context_)));
  }
  return {};
}

// Prefers the context's own error, then the last recorded failure, then a generic one. A context
// still connecting after a reconnect reports PA_OK, so last_error_ (say, connection refused)
// supplies the text; if both are PA_OK, the result is PA_ERR_CONNECTIONTERMINATED.
Result<void> Connection::ready_or_error() const {
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
  // A context still connecting has no error of its own: the last failure says why.
  int code = context_ != nullptr ? pa_context_errno(context_) : PA_OK;
  if (code == PA_OK) code = last_error_;
  return std::unexpected(Error::from_code(code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code));
}

// A null op means libpulse would not start the operation, and the context's errno says why. The
// state callback signals the loop on every change of the operation. An operation that ends
// cancelled, as happens when the context fails, is reported as a terminated connection.
Result<void> Connection::wait_for(pa_operation* op) {
  if (op == nullptr) return std::unexpected(Error::from_code(pa_context_errno(context_)));
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }, mainloop_);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  // The callback is detached before the last reference is dropped, so it cannot fire with this
  // loop afterwards.
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  if (!done) return std::unexpected(Error::from_code(PA_ERR_CONNECTIONTERMINATED));
  return {};
}

namespace {

Error in_own_thread_error() {
  // The blocking calls check for this because waiting on the loop's own thread would wait for a
  // callback that thread can never run.
  return Error{PA_ERR_BADSTATE, "the sound server connection was called from its own thread"};
}

}  // namespace

Result<Snapshot> Connection::snapshot() {
  if (pa_threaded_mainloop_in_thread(mainloop_)) return std::unexpected(in_own_thread_error());
  LoopLock lock(mainloop_);
  return gather();
}

// Both queries are sent before either wait, and both waits finish before any error is returned, so
// neither operation is left running with a pointer to the local gathered. The failed check catches
// a query that completed but reported an error through its callback.
Result<Snapshot> Connection::gather() {
  if (auto ready = ready_or_error(); !ready) return std::unexpected(ready.error());
  Gathered gathered;
  pa_operation* sinks = pa_context_get_sink_info_list(context_, on_sink_info, &gathered);
  pa_operation* info = pa_context_get_server_info(context_, on_server_info, &gathered);
  auto waited_sinks = wait_for(sinks);
  auto waited_info = wait_for(info);
  if (!waited_sinks) return std::unexpected(waited_sinks.error());
  if (!waited_info) return std::unexpected(waited_info.error());
  if (gathered.failed) return std::unexpected(Error::from_code(gathered.error));
  return std::move(gathered.snapshot);
}

Result<void> Connection::set_default_sink(std::string_view name) {
  if (pa_threaded_mainloop_in_thread(mainloop_)) return std::unexpected(in_own_thread_error());
  LoopLock lock(mainloop_);
  if (auto ready = ready_or_error(); !ready) return std::unexpected(ready.error());
  Outcome outcome;
  // The name is copied because libpulse needs a null-terminated string and a string_view need not
  // end in one.
  const std::string sink(name);
  if (auto waited = wait_for(pa_context_set_default_sink(context_, sink.c_str(), on_success, &outcome)); !waited) {
    return std::unexpected(waited.error());
  }
  if (!outcome.success) return std::unexpected(Error::from_code(outcome.error));
  return {};
}

// Same lock, ready check and wait as set_default_sink; the index comes from on_index through
// outcome.
Result<std::uint32_t> Connection::load_module(std::string_view name, std::string_view arguments) {
  if (pa_threaded_mainloop_in_thread(mainloop_)) return std::unexpected(in_own_thread_error());
  LoopLock lock(mainloop_);
  if (auto ready = ready_or_error(); !ready) return std::unexpected(ready.error());
  Outcome outcome;
  const std::string module(name);
  const std::string argument_text(arguments);
  if (auto waited =
          wait_for(pa_context_load_module(context_, module.c_str(), argument_text.c_str(), on_index, &outcome));
      !waited) {
    return std::unexpected(waited.error());
  }
  if (!outcome.success) return std::unexpected(Error::from_code(outcome.error));
  return outcome.index;
}

Result<void> Connection::unload_module(std::uint32_t index) {
  if (pa_threaded_mainloop_in_thread(mainloop_)) return std::unexpected(in_own_thread_error());
  LoopLock lock(mainloop_);
  if (auto ready = ready_or_error(); !ready) return std::unexpected(ready.error());
  Outcome outcome;
  if (auto waited = wait_for(pa_context_unload_module(context_, index, on_success, &outcome)); !waited) {
    return std::unexpected(waited.error());
  }
  if (!outcome.success) return std::unexpected(Error::from_code(outcome.error));
  return {};
}

// Only the first watcher reads a baseline; later watchers share known_ as it stands. Ids start at
// 1, increase, and are never reused.
Result<std::uint64_t> Connection::add_watcher(Watcher watcher) {
  if (pa_threaded_mainloop_in_thread(mainloop_)) return std::unexpected(in_own_thread_error());
  LoopLock lock(mainloop_);
  if (watchers_.empty()) {
    // The baseline is read with the lock released inside the waits, so reports that come
    // meanwhile are already in it; refreshes start only once it is there.
    auto baseline = gather();
    if (!baseline) return std::unexpected(baseline.error());
    known_ = std::move(*baseline);
  }
  const std::uint64_t id = next_watcher_++;
  watchers_.emplace(id, std::move(watcher));
  return id;
}

// Erasing under the lock means finish_refresh, which runs with the lock held, is never midway
// through calling this watcher; an unknown id is ignored.
void Connection::remove_watcher(std::uint64_t id) {
  LoopLock lock(mainloop_);
  watchers_.erase(id);
}

void Connection::on_context_state(pa_context* context, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  // Callbacks from a context other than the current one are ignored.
  if (context != self->context_) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    // The subscribe operation is not awaited and its result is not checked; events simply start
    // arriving once it takes effect.
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    if (self->came_back_) {
      self->came_back_ = false;
      self->start_refresh();  // what changed while the server was away
    }
  } else if (!PA_CONTEXT_IS_GOOD(state) && !self->closing_) {
    self->last_error_ = pa_context_errno(context);
    // A failed context never answers its pending queries, so their Refresh objects are dropped
    // here.
    self->refreshes_.clear();  // their answers will never come
    self->schedule_reconnect();
  }
  // Signals on every state change, which wakes open's wait for the first answer.
  signal_loop(self->mainloop_);
}

// Only one timer is pending at a time; a second call while one waits does nothing.
void Connection::schedule_reconnect() {
  if (reconnect_timer_ != nullptr) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  struct timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, kReconnectDelayUsec);
  reconnect_timer_ = api->time_new(api, &when, &Connection::on_reconnect_timer, this);
}

void Connection::on_reconnect_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  // The timer is freed here, so each one fires once; clearing reconnect_timer_ lets
  // schedule_reconnect arm a new one.
  api->time_free(event);
  self->reconnect_timer_ = nullptr;
  if (self->closing_) return;
  if (self->context_ != nullptr) {
    // The old context's callbacks are detached before the disconnect, so its final state change
    // cannot clear refreshes or schedule another reconnect.
    pa_context_set_state_callback(self->context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(self->context_, nullptr, nullptr);
    pa_context_disconnect(self->context_);
    pa_context_unref(self->context_);
    self->context_ = nullptr;
  }
  // Set before the new context starts, so its first ready state triggers a catch-up refresh.
  self->came_back_ = true;
  if (auto started = self->start_context(); !started) {
    self->last_error_ = started.error().code;
    self->schedule_reconnect();
  }
}

void Connection::on_subscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  // Server events are kept because a change of the default sink arrives as one.
  if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
  // Reports say nothing about what changed: read the whole picture again.
  self->start_refresh();
}

void Connection::start_refresh() {
  // No refresh without watchers or without a context.
  if (watchers_.empty() || context_ == nullptr) return;
  auto refresh = std::make_unique<Refresh>();
  refresh->connection = this;
  Refresh* raw = refresh.get();
  pa_operation* sinks = pa_context_get_sink_info_list(context_, on_sink_info, &raw->gathered);
  // The server info callback finishes the refresh. It relies on the server answering in request
  // order, so the sink list is complete by then. Both operations are released without waiting, and
  // the Refresh stays alive in refreshes_ until it finishes.
  pa_operation* info = pa_context_get_server_info(
      context_,
      [](pa_context* context, const pa_server_info* server, void* userdata) {
        auto* refresh = static_cast<Refresh*>(userdata);
        on_server_info(context, server, &refresh->gathered);
        refresh->connection->finish_refresh(*refresh);
      },
      raw);
  if (sinks != nullptr) pa_operation_unref(sinks);
  if (info == nullptr) return;  // the connection is failing; the reconnect refreshes
  pa_operation_unref(info);
  refreshes_.push_back(std::move(refresh));
}

// A failed refresh drops its report and leaves known_ unchanged. For example, with known_ holding
// sinks a and b and a refresh reporting only a, every watcher gets (a b) before and (a) after.
void Connection::finish_refresh(Refresh& refresh) {
  if (!refresh.gathered.failed && !watchers_.empty()) {
    Snapshot before = std::exchange(known_, std::move(refresh.gathered.snapshot));
    for (auto& [id, watcher] : watchers_) watcher(before, known_);
  }
  // Destroys the refresh, so the reference is not used after this line.
  std::erase_if(refreshes_, [&](const std::unique_ptr<Refresh>& r) { return r.get() == &refresh; });
}

}  // namespace sonaquill::pulse
