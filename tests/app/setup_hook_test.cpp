#include "app/setup_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/fake/system/threads.h"
#include "app/app_fixture.h"

namespace sonaquill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(SetupHook, StartsTwoDetachedThreadsAndReturnsBeforeEitherRuns) {
  test::BuiltApp built;
  fake::FakeThreads& threads = built.fakes.threads;

  EXPECT_TRUE(setup_hook(built.handle(), built.fakes.platform));

  EXPECT_EQ(threads.spawn_requests(), 2u);
  EXPECT_THAT(threads.stack_sizes(), IsEmpty());
  EXPECT_EQ(built.fakes.core_audio.enumerators_created(), 0u);
  EXPECT_THAT(built.window.events(), IsEmpty());
}

TEST(SetupHook, WatcherComesFirstAndItsFailureLeavesTheRoutingThreadWorking) {
  // The routing thread never returns: it runs detached, on an application kept for the process.
  static auto* built = new test::BuiltApp;
  fake::FakeThreads& threads = built->fakes.threads;
  built->fakes.add_endpoint("spk", "Speakers");
  ASSERT_TRUE(setup_hook(built->handle(), built->fakes.platform));

  // The watcher gives up at once, silently, when it cannot get an enumerator.
  built->fakes.core_audio.edit(
      [](fake::FakeCoreAudioScript& s) { s.create_enumerator_error = WindowsError{kEFail, ""}; });
  threads.take_spawned(0)();
  EXPECT_EQ(built->fakes.core_audio.registered_clients(), 0u);
  EXPECT_THAT(built->window.events(), IsEmpty());

  // The routing thread's first check is the start-up pass; then it sleeps a check period.
  built->fakes.core_audio.edit([](fake::FakeCoreAudioScript& s) { s.create_enumerator_error.reset(); });
  built->fakes.clock.set_auto_advance(false);
  std::thread(threads.take_spawned(1)).detach();
  built->fakes.clock.wait_for_sleepers(1);
  EXPECT_THAT(*built->state->devices.lock(), SizeIs(1));
  EXPECT_THAT(built->event_names(), ElementsAre("device-state-changed"));
  EXPECT_EQ(built->fakes.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)}));
}

TEST(SetupHookDeathTest, AThreadThatCannotBeCreatedStopsTheProcess) {
  for (std::size_t failing : {0u, 1u}) {
    EXPECT_DEATH(
        {
          test::BuiltApp built;
          built.fakes.threads.fail_spawns_from(failing);
          (void)setup_hook(built.handle(), built.fakes.platform);
        },
        "^failed to spawn thread\n$")
        << "spawn " << failing;
  }
}

}  // namespace
}  // namespace sonaquill
