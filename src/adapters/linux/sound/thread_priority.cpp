#include "adapters/linux/sound/thread_priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace sonaquill::pulse {
namespace {

constexpr int kDbusTimeoutMs = 500;

// RealtimeKit refuses a process whose RLIMIT_RTTIME is unbounded or above its own bound.
void limit_realtime_runtime() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  const rlim_t bound = kRealtimeRuntimeLimitUsec;
  if (limit.rlim_cur <= bound && limit.rlim_max <= bound) return;
  limit.rlim_cur = std::min(limit.rlim_cur, bound);
  limit.rlim_max = std::min(limit.rlim_max, bound);
  // Failure only means RealtimeKit may refuse; the request below says so.
  (void)setrlimit(RLIMIT_RTTIME, &limit);
}

bool set_fifo(int priority) {
  limit_realtime_runtime();
  sched_param param{};
  param.sched_priority = priority;
  // Children started by this thread do not inherit the real-time policy.
  return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// One RealtimeKit1 method with (thread id, value) on a private system-bus connection.
template <int ValueType, class Value>
bool call_rtkit(const char* method, pid_t tid, Value value) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (bus == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  bool granted = false;
  if (DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                       "org.freedesktop.RealtimeKit1", method)) {
    dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    if (dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, ValueType, &value, DBUS_TYPE_INVALID)) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kDbusTimeoutMs, &error);
      if (reply != nullptr) {
        granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        dbus_message_unref(reply);
      }
      dbus_error_free(&error);
    }
    dbus_message_unref(call);
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return granted;
}

}  // namespace

std::string_view thread_priority_name(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Unknown: return "unknown";
    case ThreadPriority::Realtime: return "real-time";
    case ThreadPriority::RealtimeKit: return "real-time (RealtimeKit)";
    case ThreadPriority::HighPriority: return "high priority (RealtimeKit)";
    case ThreadPriority::Normal: return "normal";
  }
  return "unknown";
}

PriorityRequests system_priority_requests() {
  return {
      .set_fifo = &set_fifo,
      .rtkit_realtime =
          [](pid_t tid, int priority) {
            limit_realtime_runtime();
            return call_rtkit<DBUS_TYPE_UINT32>("MakeThreadRealtime", tid, static_cast<dbus_uint32_t>(priority));
          },
      .rtkit_high_priority =
          [](pid_t tid, int nice_level) {
            return call_rtkit<DBUS_TYPE_INT32>("MakeThreadHighPriority", tid, static_cast<dbus_int32_t>(nice_level));
          },
  };
}

ThreadPriority raise_thread_priority(const PriorityRequests& requests) {
  if (requests.set_fifo && requests.set_fifo(kRealtimePriority)) return ThreadPriority::Realtime;
  const pid_t tid = gettid();
  if (requests.rtkit_realtime && requests.rtkit_realtime(tid, kRealtimePriority)) return ThreadPriority::RealtimeKit;
  if (requests.rtkit_high_priority && requests.rtkit_high_priority(tid, kHighPriorityNice)) {
    return ThreadPriority::HighPriority;
  }
  return ThreadPriority::Normal;
}

}  // namespace sonaquill::pulse
