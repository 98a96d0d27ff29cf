#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace sonaquill::pulse {

// What an audio thread was granted, from the best way of asking down to none.
enum class ThreadPriority : std::uint8_t {
  Unknown,       // not asked yet
  Realtime,      // SCHED_FIFO set by the thread itself
  RealtimeKit,   // SCHED_FIFO through the RealtimeKit service
  HighPriority,  // a negative nice level through the RealtimeKit service
  Normal,        // nothing was granted: the thread runs as it was
};

std::string_view thread_priority_name(ThreadPriority priority);

// The three requests, made for the calling thread (`tid` is its kernel id); each is true
// when granted. Replaceable so the order of falling back can be tested without the system.
struct PriorityRequests {
  std::function<bool(int priority)> set_fifo;
  std::function<bool(pid_t tid, int priority)> rtkit_realtime;
  std::function<bool(pid_t tid, int nice_level)> rtkit_high_priority;
};

// A low real-time priority, as desktop audio clients ask for (the sound server runs above).
inline constexpr int kRealtimePriority = 5;
inline constexpr int kHighPriorityNice = -11;
// The most CPU time a real-time thread may use without blocking (hard RLIMIT_RTTIME), at or
// below what RealtimeKit demands before it grants anything; beyond it the kernel would kill
// the process without a word. At half of it (the soft limit) SIGXCPU comes, and every thread
// raised here goes back to the normal policy: a runaway thread cannot hang the machine, and
// the program plays on.
inline constexpr std::uint64_t kRealtimeRuntimeLimitUsec = 200'000;

// SCHED_FIFO | SCHED_RESET_ON_FORK by pthread_setschedparam, then RealtimeKit on the system
// bus (MakeThreadRealtime, then MakeThreadHighPriority), each after bounding RLIMIT_RTTIME.
PriorityRequests system_priority_requests();

// Asks in order and stops at the first grant; a refusal is never an error. On the thread to
// raise; it may block for a D-Bus round trip, so only before the thread carries sound.
ThreadPriority raise_thread_priority(const PriorityRequests& requests);

}  // namespace sonaquill::pulse
