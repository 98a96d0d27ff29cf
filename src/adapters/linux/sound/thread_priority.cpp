#include "adapters/linux/sound/thread_priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <mutex>

namespace sonaquill::pulse {
namespace {

constexpr int kDbusTimeoutMs = 500;

// Kernel ids of the threads this process made real-time (0: a free slot). Written by the
// threads as they are raised; read by the SIGXCPU handler.
std::array<std::atomic<pid_t>, 8> realtime_threads{};

// SIGXCPU: a real-time thread has run for the soft RLIMIT_RTTIME without blocking. Every
// thread that was raised goes back to the normal policy, so that the hard limit, where the
// kernel kills the whole process without a word, is never reached; sound plays on at normal
// priority. Only system calls: safe in a signal handler.
void demote_realtime_threads(int) {
  const pid_t process = static_cast<pid_t>(syscall(SYS_getpid));
  const sched_param normal{};
  for (const std::atomic<pid_t>& slot : realtime_threads) {
    const pid_t tid = slot.load(std::memory_order_relaxed);
    // A thread that has ended may have left its id to another process's thread.
    if (tid == 0 || syscall(SYS_tgkill, process, tid, 0) != 0) continue;
    (void)syscall(SYS_sched_setscheduler, tid, SCHED_OTHER, &normal);
  }
}

// The calling thread was granted a real-time policy.
void watch_realtime_thread() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action{};
    action.sa_handler = &demote_realtime_threads;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGXCPU, &action, nullptr);
  });
  const pid_t tid = gettid();
  for (std::atomic<pid_t>& slot : realtime_threads) {
    pid_t expected = slot.load();
    if (expected == tid) return;
    // A slot whose thread has ended is free again.
    if (expected != 0 && syscall(SYS_tgkill, getpid(), expected, 0) == 0) continue;
    if (slot.compare_exchange_strong(expected, tid)) return;
  }
}

// RealtimeKit refuses a process whose hard RLIMIT_RTTIME is unbounded or above its own bound.
// The soft limit, half of it, is where the SIGXCPU handler takes real time back.
void limit_realtime_runtime() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  const rlim_t bound = kRealtimeRuntimeLimitUsec;
  limit.rlim_max = std::min(limit.rlim_max, bound);
  limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max / 2);
  // Failure only means RealtimeKit may refuse; the request below says so.
  (void)setrlimit(RLIMIT_RTTIME, &limit);
}

bool set_fifo(int priority) {
  limit_realtime_runtime();
  sched_param param{};
  param.sched_priority = priority;
  // Children started by this thread do not inherit the real-time policy.
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) return false;
  watch_realtime_thread();
  return true;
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
            if (!call_rtkit<DBUS_TYPE_UINT32>("MakeThreadRealtime", tid, static_cast<dbus_uint32_t>(priority))) {
              return false;
            }
            watch_realtime_thread();
            return true;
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
