/*
 * Tests the endpoint notifier, which turns Core Audio notifications into events on a shared
 * emitter. It also tests run_endpoint_watcher, which registers such a notifier and then sleeps in
 * a loop on an injected clock. Watcher tests run it on a detached thread with a manual clock, and
 * advance plus wait_for_sleepers step it, so each sleep and registration try is seen in order.
 */
#include "endpoints/endpoint_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/fake/sound/core_audio.h"
#include "adapters/fake/system/clock.h"
#include "support/endpoint_doubles.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::RecordingEmitter;

constexpr const char* kId = "{0.0.0.00000000}.{a}";
constexpr PropertyKey kFriendlyNameKey{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 14};

// Each notification, whatever its arguments, gives exactly the expected event once.
void notify_each(EndpointNotificationClient& client) {
  client.on_device_state_changed(kId, 1);
  client.on_device_state_changed("{0.0.1.00000000}.{capture}", 8);
  client.on_device_added(kId);
  client.on_device_removed(kId);
  client.on_default_device_changed(DataFlow::Render, EndpointRole::Console, kId);
  client.on_default_device_changed(DataFlow::Render, EndpointRole::Multimedia, kId);
  client.on_default_device_changed(DataFlow::Capture, EndpointRole::Communications, "");
  client.on_property_value_changed(kId, kFriendlyNameKey);
}

// State changes, device added and device removed all give device-state-changed, whatever the flow
// or state value; default changes of any flow or role give default-device-changed. Property
// changes give nothing, and every payload is the text null.
TEST(EndpointNotifier, OneNullEventPerNotificationAndNoneForPropertyChanges) {
  auto emitter = std::make_shared<RecordingEmitter>();
  EndpointNotifier notifier(emitter);
  notify_each(notifier);
  EXPECT_EQ(emitter->count("device-state-changed"), 4u);
  EXPECT_EQ(emitter->count("default-device-changed"), 3u);
  ASSERT_EQ(emitter->events().size(), 7u);
  for (const auto& [event, payload] : emitter->events()) EXPECT_EQ(payload, "null") << event;
}

// Every emit is still attempted after a failure or a throw: two rounds give 14 recorded attempts,
// and no exception leaves the notifier.
TEST(EndpointNotifier, FailingOrThrowingEmitterIsContained) {
  for (auto mode : {RecordingEmitter::Mode::Fail, RecordingEmitter::Mode::Throw}) {
    auto emitter = std::make_shared<RecordingEmitter>();
    emitter->set_mode(mode);
    EndpointNotifier notifier(emitter);
    notify_each(notifier);
    notify_each(notifier);
    EXPECT_EQ(emitter->events().size(), 14u);
  }
}

// With no enumerator the watcher returns at once without sleeping. A use_count of 1 shows it kept
// no copy of the emitter.
TEST(RunEndpointWatcher, EndsSilentlyWithoutEnumeratorAndGivesUpTheEmitter) {
  fake::FakeCoreAudio core_audio;
  core_audio.edit([](auto& script) {
    script.create_enumerator_error = WindowsError{hresult(0x800401f0), "CoInitialize has not been called.\r\n"};
  });
  fake::FakeClock clock;
  auto emitter = std::make_shared<RecordingEmitter>();

  run_endpoint_watcher(core_audio, clock, emitter);

  EXPECT_EQ(emitter.use_count(), 1);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(emitter->events().empty());
}

// The watcher never returns, so its thread is detached and what it uses lives until the
// process ends.
struct Watched {
  fake::FakeCoreAudio core_audio;
  fake::FakeClock clock;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
};

Watched& start_watcher(bool refuse_registration) {
  // The pointers keep every Watched reachable after its test returns, since the detached thread
  // may still use it.
  static std::vector<Watched*> kept_for_the_process;
  auto* watched = new Watched;
  kept_for_the_process.push_back(watched);
  // With auto advance off, each sleep blocks until the test advances the clock, which holds the
  // watcher at a known point.
  watched->clock.set_auto_advance(false);
  if (refuse_registration) {
    watched->core_audio.edit([](auto& script) { script.registration_error = WindowsError{hresult(0x80070005), ""}; });
  }
  std::thread([watched] { run_endpoint_watcher(watched->core_audio, watched->clock, watched->emitter); }).detach();
  // Once the first sleeper appears, the registration attempt has already happened, so the test
  // checks a settled state.
  watched->clock.wait_for_sleepers(1);
  return *watched;
}

TEST(RunEndpointWatcher, RegistersThenSleepsInMinuteStepsWhileEventsFlow) {
  Watched& w = start_watcher(false);
  EXPECT_EQ(w.core_audio.registered_clients(), 1u);

  w.core_audio.fire_device_added(kId);
  w.core_audio.fire_default_device_changed(DataFlow::Render, EndpointRole::Console, kId);
  w.core_audio.fire_property_value_changed(kId, kFriendlyNameKey);
  EXPECT_EQ(w.emitter->events(), (std::vector<std::pair<std::string, std::string>>{
                                     {"device-state-changed", "null"}, {"default-device-changed", "null"}}));

  // Each 60 s advance releases one sleep, and waiting for the next sleeper confirms the loop went
  // round before the sleep list is read.
  w.clock.advance(60s);
  w.clock.wait_for_sleepers(2);
  w.clock.advance(60s);
  w.clock.wait_for_sleepers(3);
  EXPECT_EQ(w.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{60s, 60s, 60s}));
}

TEST(RunEndpointWatcher, RefusedRegistrationIsTriedEverySecondUntilEventsFlow) {
  // A refused registration sleeps one second and tries again; while unregistered, fired
  // notifications reach no one.
  Watched& w = start_watcher(true);
  EXPECT_EQ(w.core_audio.registered_clients(), 0u);
  w.core_audio.fire_device_removed(kId);
  EXPECT_TRUE(w.emitter->events().empty());
  w.clock.advance(1s);
  w.clock.wait_for_sleepers(2);
  EXPECT_EQ(w.core_audio.registered_clients(), 0u);

  // The sound server answers: the next try registers, and events flow.
  w.core_audio.edit([](auto& script) { script.registration_error.reset(); });
  w.clock.advance(1s);
  w.clock.wait_for_sleepers(3);
  EXPECT_EQ(w.core_audio.registered_clients(), 1u);
  w.core_audio.fire_device_removed(kId);
  EXPECT_EQ(w.emitter->events(), (std::vector<std::pair<std::string, std::string>>{{"device-state-changed", "null"}}));
  // Two 1 s retries, then the successful registration moves the loop to 60 s sleeps.
  EXPECT_EQ(w.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 60s}));
}

}  // namespace
}  // namespace sonaquill
