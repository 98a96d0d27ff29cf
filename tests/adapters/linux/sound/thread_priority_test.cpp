#include "adapters/linux/sound/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

namespace sonaquill::pulse {
namespace {

// Each way of asking refused or granted: the first grant wins, nothing after it is asked, and
// refusal all the way down leaves the thread normal without failing.
TEST(ThreadPriority, FallsBackInOrderAndStopsAtTheFirstGrant) {
  struct Case {
    bool fifo, rtkit, nice;
    ThreadPriority expected;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {true, true, true, ThreadPriority::Realtime, {"fifo"}},
      {false, true, true, ThreadPriority::RealtimeKit, {"fifo", "rtkit"}},
      {false, false, true, ThreadPriority::HighPriority, {"fifo", "rtkit", "nice"}},
      {false, false, false, ThreadPriority::Normal, {"fifo", "rtkit", "nice"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    std::vector<int> values;
    const PriorityRequests requests{
        .set_fifo =
            [&](int priority) {
              asked.emplace_back("fifo");
              values.push_back(priority);
              return c.fifo;
            },
        .rtkit_realtime =
            [&](pid_t tid, int priority) {
              asked.emplace_back("rtkit");
              EXPECT_EQ(tid, gettid());
              values.push_back(priority);
              return c.rtkit;
            },
        .rtkit_high_priority =
            [&](pid_t tid, int nice_level) {
              asked.emplace_back("nice");
              EXPECT_EQ(tid, gettid());
              values.push_back(nice_level);
              return c.nice;
            },
    };
    EXPECT_EQ(raise_thread_priority(requests), c.expected) << thread_priority_name(c.expected);
    EXPECT_EQ(asked, c.asked);
    const std::vector<int> all{kRealtimePriority, kRealtimePriority, kHighPriorityNice};
    EXPECT_EQ(values, std::vector<int>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(values.size())));
  }
  EXPECT_EQ(raise_thread_priority({}), ThreadPriority::Normal);
}

// The system's requests on a thread of its own: whatever is granted, the thread carries on;
// a direct grant is a low SCHED_FIFO priority that children do not inherit.
TEST(ThreadPriority, TheSystemsAnswerNeverFailsTheThread) {
  ThreadPriority got = ThreadPriority::Unknown;
  int policy = -1;
  sched_param param{};
  std::thread([&] {
    got = raise_thread_priority(system_priority_requests());
    policy = sched_getscheduler(0);
    sched_getparam(0, &param);
  }).join();
  ASSERT_NE(got, ThreadPriority::Unknown);
  if (got == ThreadPriority::Realtime) {
    EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
    EXPECT_EQ(param.sched_priority, kRealtimePriority);
  } else if (got == ThreadPriority::Normal) {
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
  }
}

}  // namespace
}  // namespace sonaquill::pulse
