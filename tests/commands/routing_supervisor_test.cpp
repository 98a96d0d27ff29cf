// The routing thread's checks on the fake machine: start-up once a sound server answers, a
// server restart, a returning device with and without auto_reconnect, and the default handed
// to a real device when nothing can play.

#include "commands/routing_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/fake/platform.h"
#include "commands/device_list_commands.h"
#include "support/endpoint_doubles.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

// Endpoint ids: kSpeaker is plugged as the virtual speaker, and the other three are real devices.
constexpr const char* kSpeaker = "{v}";
constexpr const char* kSpeakers = "{s}";
constexpr const char* kHeadphones = "{h}";
constexpr const char* kMonitor = "{m}";

// Builds a fake platform with four endpoints and Speakers as the system default. The state stays
// null until make_state, so each test must call make_state before anything else, including the
// destructor.
class Supervision : public testing::Test {
 protected:
  Supervision() {
    fakes.audio_io.set_drive(fake::StreamDrive::Pumped);
    plug(kSpeaker, "Sonaquill Virtual Speaker");
    plug(kSpeakers, "Speakers");
    plug(kHeadphones, "Headphones");
    plug(kMonitor, "Monitor");
    fakes.set_default_endpoint(kSpeakers);
  }
  // Stops every stream so no fake stream outlives the test; this dereferences state.
  ~Supervision() override { (void)state->audio_manager.lock()->stop_all(); }

  // Only Speakers and Headphones are selected, so a routed state plays 2 streams, and Monitor
  // stays free for a hand-back.
  void make_state(bool auto_reconnect) {
    AppSettings settings;
    settings.selected_device_ids = {kSpeakers, kHeadphones};
    settings.auto_reconnect = auto_reconnect;
    state = std::make_unique<AppState>(fakes.platform, std::move(settings), 1.0f, false, ToneType::SystemLoopback);
    supervisor = std::make_unique<RoutingSupervisor>(*state, pages);
  }

  // One check; the system then takes a default the program set, as Windows and the sound server do.
  void check() {
    // The fake default is moved only when this check made new policy-config calls, and then to the
    // Console-role endpoint the supervisor set.
    const std::size_t before = fakes.policy_config.calls().size();
    supervisor->check();
    if (fakes.policy_config.calls().size() > before) {
      fakes.set_default_endpoint(*fakes.policy_config.default_endpoint(EndpointRole::Console));
    }
  }
  // Asserts that this single check routed and that both selected outputs play.
  void route() {
    check();
    ASSERT_TRUE(supervisor->routed());
    ASSERT_EQ(state->audio_manager.lock()->playback_state().active_stream_count, 2u);
  }

  void plug(const std::string& id, const std::string& name) { fakes.add_endpoint(id, name); }
  // Removes the device from both the audio I/O listing and the core audio endpoint script, so no
  // enumeration still shows it.
  void unplug(const std::string& id) {
    fakes.audio_io.unplug(id);
    fakes.core_audio.edit([&](fake::FakeCoreAudioScript& script) {
      std::erase_if(script.endpoints, [&](const fake::FakeEndpoint& e) { return e.id == id; });
    });
  }
  // The sound server is away (true) or answers again (false).
  void server_away(bool away) {
    // While away, endpoint enumeration returns a Connection refused error and stream listing fails
    // too; passing false clears both.
    fakes.core_audio.edit([&](fake::FakeCoreAudioScript& script) {
      script.enum_endpoints_error =
          away ? std::optional(WindowsError{hresult(0x88890010), "Connection refused"}) : std::nullopt;
    });
    fakes.audio_io.set_listing_failure(away ? std::optional<std::string>("Connection refused") : std::nullopt);
  }

  // Empty when no default has been set through policy config.
  std::string default_id() { return fakes.policy_config.default_endpoint(EndpointRole::Console).value_or(""); }
  bool streaming(const std::string& id) { return state->audio_manager.lock()->is_streaming(id); }
  std::uint64_t playing() { return state->audio_manager.lock()->playback_state().active_stream_count; }

  fake::FakePlatform fakes;
  test::RecordingEmitter pages;
  std::unique_ptr<AppState> state;
  std::unique_ptr<RoutingSupervisor> supervisor;
};

// While the server is away, two checks make no policy calls, open no stream, send no event and
// leave playback stopped. Once it answers, one check makes the virtual speaker the default, plays
// both selected outputs, opens the capture and sends one device-state event.
TEST_F(Supervision, WithoutAServerChecksChangeNothingUntilItAnswersThenStartUpRoutes) {
  make_state(true);
  server_away(true);
  check();
  check();
  EXPECT_FALSE(supervisor->routed());
  EXPECT_TRUE(fakes.policy_config.calls().empty());
  EXPECT_TRUE(fakes.audio_io.streams().empty());
  EXPECT_TRUE(pages.events().empty());
  EXPECT_EQ(state->audio_manager.lock()->status(), PlaybackStatus::Stopped);

  server_away(false);
  route();
  EXPECT_EQ(default_id(), kSpeaker);
  EXPECT_TRUE(streaming(kSpeakers));
  EXPECT_TRUE(streaming(kHeadphones));
  EXPECT_TRUE(state->audio_manager.lock()->has_capture());
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), 1u);

  // Routed once: a later check is no second start-up pass.
  const std::size_t calls = fakes.policy_config.calls().size();
  check();
  EXPECT_EQ(fakes.policy_config.calls().size(), calls);
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), 1u);
}

// All streams, including the loopback on the virtual speaker, fail and the server goes away, so
// the check sees 0 playing. On return the default is Monitor. The next check reopens both outputs
// and the capture, restores the virtual speaker as default and sends a second event.
TEST_F(Supervision, AfterAServerRestartTheCaptureTheOutputsAndTheSpeakerDefaultComeBack) {
  make_state(true);
  route();
  // The server goes: every stream and the capture die; it comes back with another default.
  for (const char* id : {kSpeakers, kHeadphones, kSpeaker}) fakes.audio_io.fail_streams(id);
  server_away(true);
  check();
  EXPECT_EQ(playing(), 0u);
  server_away(false);
  fakes.set_default_endpoint(kMonitor);

  check();
  EXPECT_EQ(playing(), 2u);
  EXPECT_FALSE(state->audio_manager.lock()->capture_failed());
  ASSERT_TRUE(fakes.audio_io.loopback_stream_on(kSpeaker));
  EXPECT_TRUE(fakes.audio_io.loopback_stream_on(kSpeaker)->playing);
  EXPECT_EQ(default_id(), kSpeaker);
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), 2u);
}

// label names the test instance; plays_again is whether the replugged device should stream again
// on its own.
struct ReturnCase {
  const char* label;
  bool auto_reconnect;
  bool plays_again;
};

class ReturningDevice : public Supervision, public testing::WithParamInterface<ReturnCase> {};

// Headphones get volume 0.3, an 80 ms delay and an effect before unplugging. After the replug,
// either auto_reconnect restarts it or the page reselects it; in both cases its cells keep those
// values.
TEST_P(ReturningDevice, PlaysAgainWithItsValuesOnlyWithAutoReconnect) {
  const ReturnCase& c = GetParam();
  make_state(c.auto_reconnect);
  route();
  {
    auto engine = state->audio_manager.lock();
    engine->set_device_volume(kHeadphones, 0.3f);
    engine->set_device_delay(kHeadphones, 80);
    engine->set_device_effect(kHeadphones, AudioEffect::VocalClarity);
  }
  unplug(kHeadphones);
  check();
  EXPECT_FALSE(streaming(kHeadphones));
  EXPECT_TRUE(streaming(kSpeakers));

  plug(kHeadphones, "Headphones");
  check();
  EXPECT_EQ(streaming(kHeadphones), c.plays_again);
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), c.plays_again ? 2u : 1u);
  if (!c.plays_again) {
    // Selected anew by the page, it plays.
    ASSERT_TRUE(list_audio_devices(*state));
    ASSERT_TRUE(deselect_output_device(*state, kHeadphones));
    ASSERT_TRUE(select_output_device(*state, kHeadphones));
  }
  auto engine = state->audio_manager.lock();
  const StreamCells& cells = *engine->streams().at(kHeadphones).cells;
  EXPECT_TRUE(cells.active.load());
  EXPECT_FLOAT_EQ(cells.volume.load(), 0.3f);
  EXPECT_EQ(cells.delay_ms.load(), 80u);
  EXPECT_EQ(cells.effect.load(), audio_effect_code(AudioEffect::VocalClarity));
  EXPECT_EQ(default_id(), kSpeaker);
}

INSTANTIATE_TEST_SUITE_P(Settings, ReturningDevice,
                         testing::Values(ReturnCase{"AutoReconnect", true, true}, ReturnCase{"Off", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// With both selected outputs gone, the default is handed on only after the silence lasts: 4 s is
// too early, 5 s is enough. It goes to Monitor, the one real endpoint left, only once. Reselecting
// Speakers gives the default back to the virtual speaker.
TEST_F(Supervision, WhenNothingCanPlayARealDeviceGetsTheDefaultAndTheSpeakerTakesItBackOnceSoundPlays) {
  make_state(false);
  route();
  unplug(kSpeakers);
  unplug(kHeadphones);
  check();
  EXPECT_EQ(playing(), 0u);
  fakes.clock.advance(4s);
  check();
  EXPECT_EQ(default_id(), kSpeaker) << "not before the silence has lasted";
  fakes.clock.advance(1s);
  check();
  EXPECT_EQ(default_id(), kMonitor) << "the one real device left";
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), 2u);
  check();
  EXPECT_EQ(default_id(), kMonitor) << "handed over once";

  // A selected device comes back and is selected anew: the routing is whole again.
  plug(kSpeakers, "Speakers");
  ASSERT_TRUE(list_audio_devices(*state));
  ASSERT_TRUE(deselect_output_device(*state, kSpeakers));
  ASSERT_TRUE(select_output_device(*state, kSpeakers));
  check();
  EXPECT_EQ(default_id(), kSpeaker);
}

// Both outputs fail but stay listed, so after kSilenceBeforeHandBack the default goes to Speakers,
// the first selected id, rather than to Monitor.
TEST_F(Supervision, AHandBackPrefersASelectedRealDevice) {
  make_state(false);
  route();
  // Both outputs die but stay listed: the first selected one is the one handed the sound.
  fakes.audio_io.fail_streams(kSpeakers);
  fakes.audio_io.fail_streams(kHeadphones);
  check();
  fakes.clock.advance(kSilenceBeforeHandBack);
  check();
  EXPECT_EQ(default_id(), kSpeakers);
}

// While paused, a replug and 10 s of silence change nothing: the default stays, Headphones do not
// stream and no new event is sent.
TEST_F(Supervision, NothingIsDoneWhileStoppedOrPaused) {
  make_state(true);
  route();
  state->audio_manager.lock()->pause();
  unplug(kHeadphones);
  plug(kHeadphones, "Headphones");
  fakes.clock.advance(10s);
  check();
  check();
  EXPECT_EQ(default_id(), kSpeaker);
  EXPECT_FALSE(streaming(kHeadphones));
  EXPECT_EQ(pages.count(kDeviceStateChangedEvent), 1u);
}

}  // namespace
}  // namespace sonaquill
