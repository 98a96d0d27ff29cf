#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/sound/pulse_sink.h"

namespace sonaquill::pulse {

// A failure as libpulse reports it: its error code (PA_ERR_*) and its text for it.
struct Error {
  int code = PA_ERR_UNKNOWN;
  std::string text;

  static Error from_code(int code);
  bool no_such_entity() const { return code == PA_ERR_NOENTITY; }
};

template <class T>
using Result = std::expected<T, Error>;

// A new, unconnected client context that the server shows as Sonaquill; null when libpulse
// cannot make one. The caller owns it.
pa_context* new_client_context(pa_mainloop_api* api);

// The server's sinks, in its order, and its default sink, as of one moment.
struct Snapshot {
  std::vector<Sink> sinks;
  std::string default_sink;  // empty when the server has none
};

// One connection to the sound server on a libpulse threaded main loop of its own: the
// queries of the endpoint and audio views, the server's sink changes, and the null-sink
// module work of the virtual speaker. Streams open connections of their own.
//
// Threads: the blocking calls may be made from any thread except the connection's own (they
// fail there rather than wait for themselves). While the server is away they fail at once with
// libpulse's text of the last failure, and the connection tries to come back every second, by
// itself.
class Connection {
 public:
  // Connects to `server` (nullopt: the user's server, as libpulse finds it from PULSE_SERVER,
  // the X11 root window or XDG_RUNTIME_DIR); never starts a server. Waits for the server's
  // first answer; a server that is not there (yet) is no failure: the connection keeps trying.
  // Fails only when libpulse cannot make its main loop or context.
  static Result<std::unique_ptr<Connection>> open(std::optional<std::string> server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The address streams connect to: the one this connection was opened with.
  const std::optional<std::string>& server() const { return server_; }

  Result<Snapshot> snapshot();
  Result<void> set_default_sink(std::string_view name);
  // The new module's index.
  Result<std::uint32_t> load_module(std::string_view name, std::string_view arguments);
  Result<void> unload_module(std::uint32_t index);

  // Called on the connection's thread with the sinks before and after each report of the
  // server, in order (the two may be equal: one change often comes as several reports). A
  // watcher must not block and must not call back into the connection.
  using Watcher = std::function<void(const Snapshot& before, const Snapshot& after)>;
  // Starts from the server's present state. Fails when the server cannot be asked for it.
  Result<std::uint64_t> add_watcher(Watcher watcher);
  // Once it returns, the watcher is not called again. Not from a watcher.
  void remove_watcher(std::uint64_t id);

 private:
  struct Refresh;

  explicit Connection(std::optional<std::string> server);

  // All below: main loop lock held.
  Result<Snapshot> gather();
  Result<void> start_context();
  Result<void> ready_or_error() const;
  Result<void> wait_for(pa_operation* op);
  void schedule_reconnect();
  void start_refresh();
  void finish_refresh(Refresh& refresh);

  static void on_context_state(pa_context* context, void* self);
  static void on_subscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index, void* self);
  static void on_reconnect_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

  std::optional<std::string> server_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* reconnect_timer_ = nullptr;
  bool closing_ = false;
  bool came_back_ = false;  // a context made by the reconnect timer, not yet ready
  int last_error_ = PA_OK;  // why the last context failed

  // The state the watchers last saw; valid while any watcher is registered.
  Snapshot known_;
  std::map<std::uint64_t, Watcher> watchers_;
  std::uint64_t next_watcher_ = 1;
  std::list<std::unique_ptr<Refresh>> refreshes_;  // in the order the server answers them
};

}  // namespace sonaquill::pulse
