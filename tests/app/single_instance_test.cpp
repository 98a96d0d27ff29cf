// The start-up decision between the user's running copy and a later start, with several
// simulated processes sharing one seat.

#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "adapters/fake/system/clock.h"
#include "adapters/fake/system/instance_gate.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using fake::FakeClock;
using fake::FakeInstanceGate;
using fake::FakeInstanceSeat;

// One seat shared by several simulated processes. The fake clock records each sleep instead of
// waiting. first_shows counts how often the first process was asked to show its window.
struct Seat : testing::Test {
  FakeInstanceSeat seat;
  FakeClock clock;
  int first_shows = 0;

  // A process that held the place and listens, as a settled first start leaves it.
  FakeInstanceGate& start_first(FakeInstanceGate& gate) {
    InstanceDecision decision = settle_instance(gate, clock, [this] { ++first_shows; });
    // No exit code means this start goes on to run the program.
    EXPECT_FALSE(decision.exit_code);
    EXPECT_EQ(decision.note, "");
    return gate;
  }
};

TEST_F(Seat, TheFirstStartGoesOnAndEveryLaterStartShowsItsWindowAndEndsWithZero) {
  FakeInstanceGate first(seat);
  start_first(first);
  EXPECT_EQ(seat.holder, &first);
  EXPECT_TRUE(first.listening());

  for (int start = 1; start <= 2; ++start) {
    FakeInstanceGate later(seat);
    int later_shows = 0;
    InstanceDecision decision = settle_instance(later, clock, [&] { ++later_shows; });
    EXPECT_EQ(decision.exit_code, 0);
    EXPECT_EQ(decision.note, "");
    // Each later start asks the holder once, so after start n the first process has shown its
    // window n times.
    EXPECT_EQ(first_shows, start);
    EXPECT_EQ(later_shows, 0);
    EXPECT_FALSE(later.listening()) << "a later start must not answer starts of its own";
    EXPECT_EQ(seat.holder, &first);
  }
  // A holder that answers right away needs no retry sleeps.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Seat, AHolderNotListeningYetIsAskedAgainUntilItAnswers) {
  FakeInstanceGate first(seat);
  start_first(first);
  // The first 4 asks are refused and the 5th is answered. That gives 5 asks and 4 sleeps of
  // kHandOverRetry.
  first.refuse_asks = 4;

  FakeInstanceGate later(seat);
  InstanceDecision decision = settle_instance(later, clock, [] {});
  EXPECT_EQ(decision.exit_code, 0);
  EXPECT_EQ(first_shows, 1);
  EXPECT_EQ(later.asks_made(), 5);
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(4, kHandOverRetry));
}

TEST_F(Seat, ALaterStartTakesThePlaceWhenTheHolderEndsWhileItWaits) {
  FakeInstanceGate ending(seat);
  // Claimed but not listening, as a process that is shutting down leaves the seat.
  ASSERT_EQ(ending.claim(), InstanceGate::Claim::held);  // held, never listening: it is closing
  // The first refused ask ends the holder, so the later start's next claim succeeds.
  ending.on_refused = [&] { ending.end(); };

  FakeInstanceGate later(seat);
  int later_shows = 0;
  InstanceDecision decision = settle_instance(later, clock, [&] { ++later_shows; });
  EXPECT_FALSE(decision.exit_code);
  EXPECT_EQ(seat.holder, &later);
  EXPECT_TRUE(later.listening());

  FakeInstanceGate third(seat);
  // The later start now holds the seat and listens, so a third start hands over to it and exits
  // with 0.
  EXPECT_EQ(settle_instance(third, clock, [] {}).exit_code, 0);
  EXPECT_EQ(later_shows, 1);
}

TEST_F(Seat, AHolderThatNeverAnswersEndsTheLaterStartWithOneAfterThePatience) {
  FakeInstanceGate silent(seat);
  ASSERT_EQ(silent.claim(), InstanceGate::Claim::held);

  FakeInstanceGate later(seat);
  InstanceDecision decision = settle_instance(later, clock, [] {});
  EXPECT_EQ(decision.exit_code, 1);
  // The error number comes from ECONNREFUSED, so the expected text follows the platform's value.
  EXPECT_EQ(decision.note, "Sonaquill is already running but did not answer (Connection refused (os error " +
                               std::to_string(ECONNREFUSED) + "))");
  EXPECT_EQ(seat.holder, &silent);
  std::chrono::nanoseconds waited{};
  for (auto sleep : clock.sleeps()) waited += sleep;
  EXPECT_GE(waited, kHandOverPatience);
  // Retries stop once the patience is used up, so the total wait exceeds it by less than two retry
  // periods.
  EXPECT_LT(waited, kHandOverPatience + 2 * kHandOverRetry);
}

// A gate that cannot be used never keeps the program from starting.
TEST_F(Seat, AGateThatCannotBeUsedLetsTheStartGoOnWithANote) {
  struct Case {
    const char* name;
    bool claim_fails;
    const char* note;
  };
  // A failed claim goes on with a note that it is starting anyway. A failed listen goes on as the
  // holder but cannot answer later starts. In neither case does the gate end up listening.
  for (const Case& c : {
           Case{"claim", true,
                "Sonaquill cannot tell whether it is already running (Permission denied (os error 13)); "
                "starting anyway"},
           Case{"listen", false, "Sonaquill cannot answer later starts (Address in use (os error 98))"},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh seat for each case, so no holder is left over from the previous case.
    FakeInstanceSeat own_seat;
    FakeInstanceGate gate(own_seat);
    if (c.claim_fails) {
      gate.claim_failure = OsError{13, "Permission denied"};
    } else {
      gate.listen_failure = OsError{98, "Address in use"};
    }
    InstanceDecision decision = settle_instance(gate, clock, [] {});
    EXPECT_FALSE(decision.exit_code);
    EXPECT_EQ(decision.note, c.note);
    EXPECT_FALSE(gate.listening());
  }
}

}  // namespace
}  // namespace sonaquill
