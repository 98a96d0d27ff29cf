/*
 * Tests start-up as a whole. make_app_state loads the settings file into the engine and the saved
 * record. The start-up routing then plays the saved devices. run_application builds the
 * configuration on an 8 MiB stack, runs the setup hook and the window loop, and returns the loop's
 * exit code. The death tests show that start-up failures end the process with a fixed message.
 * Everything runs on fake platform parts, and the window loop runs on a thread of the test.
 */
#include "app/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "adapters/fake/platform.h"
#include "adapters/fake/system/threads.h"
#include "adapters/fake/window/headless_window.h"
#include "adapters/linux/system/system_opener.h"
#include "app/startup_routing.h"

namespace sonaquill {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr const char* kSettingsFile = "/home/tester/AppData/Roaming/Sonaquill/settings.json";

// Builds a settings file for one device "a", with volume 0.5, muted and a 120 ms delay. Only the
// master volume, master mute and tone vary between cases.
std::string settings_text(const std::string& master_volume, bool mute, const std::string& tone) {
  return R"({"selected_device_ids":["a"],"device_volumes":{"a":0.5},"device_mutes":{"a":true},)"
         R"("device_delays":{"a":120},"master_volume":)" +
         master_volume + R"(,"master_mute":)" + (mute ? "true" : "false") + R"(,"tone_type":")" + tone +
         R"(","theme":"light","auto_reconnect":false})";
}

struct StartValues {
  std::string label;
  std::optional<std::string> file;
  // What the engine gets after clamping. The next field is what the saved record keeps, unclamped.
  float engine_volume;
  float record_volume;
  bool mute;
  ToneType tone;
  bool read = true;  // the file's record was taken (else the defaults)
};

class StartupValues : public ::testing::TestWithParam<StartValues> {};

TEST_P(StartupValues, EngineTakesTheClampedMasterVolumeWhileTheRecordKeepsTheFile) {
  const StartValues& c = GetParam();
  fake::FakePlatform fakes;
  if (c.file) fakes.file_system.set_file(kSettingsFile, *c.file);

  // Only the settings are loaded here. Nothing is built or routed yet, which is why the engine is
  // stopped and has no streams.
  auto state = make_app_state(fakes.platform);

  {
    auto manager = state->audio_manager.lock();
    EXPECT_EQ(manager->master_volume(), c.engine_volume);
    EXPECT_EQ(manager->master_mute(), c.mute);
    EXPECT_EQ(manager->tone_type(), c.tone);
    EXPECT_EQ(manager->status(), PlaybackStatus::Stopped);
    EXPECT_FALSE(manager->has_capture());
    EXPECT_THAT(manager->streams(), IsEmpty());
    // The saved per-device values are the engine's from the start.
    const bool seeded = c.file && c.read;
    EXPECT_EQ(manager->device_volume("a"), seeded ? std::optional(0.5f) : std::nullopt);
    EXPECT_EQ(manager->device_mute("a"), seeded ? std::optional(true) : std::nullopt);
    EXPECT_EQ(manager->device_delay("a"), seeded ? std::optional(120u) : std::nullopt);
  }
  EXPECT_EQ(state->settings.lock()->master_volume, c.record_volume);
  EXPECT_THAT(*state->devices.lock(), IsEmpty());
  // Start-up reads and never writes: the file, if any, is as it was.
  EXPECT_EQ(fakes.file_system.file(kSettingsFile), c.file);
  // The settings folder exists after start-up even when no file is written.
  EXPECT_TRUE(fakes.file_system.has_directory("/home/tester/AppData/Roaming/Sonaquill"));
  EXPECT_THAT(fakes.audio_io.streams(), IsEmpty());
  // Loading never lists devices.
  EXPECT_EQ(fakes.audio_io.listing_count(), 0u);
}

// Each case is named by its label. In AboveOne, 1.5 plays as 1.0 while the record keeps 1.5. In
// BelowZero, -0.25 plays as 0.0. SyntaxError's trailing comma and UnknownTone's "bell" each reject
// the whole file, so even their valid mute and volume give way to the defaults, and read is false.
INSTANTIATE_TEST_SUITE_P(Files, StartupValues,
                         ::testing::Values(StartValues{"NoFile", std::nullopt, 1.0f, 1.0f, false,
                                                       ToneType::SystemLoopback},
                                           StartValues{"AboveOne", settings_text("1.5", false, "system_loopback"), 1.0f,
                                                       1.5f, false, ToneType::SystemLoopback},
                                           StartValues{"BelowZero", settings_text("-0.25", false, "system_loopback"),
                                                       0.0f, -0.25f, false, ToneType::SystemLoopback},
                                           StartValues{"MutedTone", settings_text("0.4", true, "pink_noise"), 0.4f,
                                                       0.4f, true, ToneType::PinkNoise},
                                           StartValues{"SyntaxError", settings_text("0.4", true, "pink_noise") + ",",
                                                       1.0f, 1.0f, false, ToneType::SystemLoopback, false},
                                           StartValues{"UnknownTone", settings_text("0.4", true, "bell"), 1.0f, 1.0f,
                                                       false, ToneType::SystemLoopback, false}),
                         [](const auto& info) { return info.param.label; });

// After a restart the start-up routing plays every device as it was saved: its volume, mute
// and delay reach the streams it builds, as the page shows them.
TEST(StartupValues, SavedDeviceValuesPlayAfterARestart) {
  fake::FakePlatform fakes;
  fakes.audio_io.set_drive(fake::StreamDrive::Pumped);
  // This id is the virtual speaker's (test::kSpeakerId). With it present, routing captures from it
  // and plays the selection.
  fakes.add_endpoint("{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}", "Sonaquill Virtual Speaker");
  fakes.add_endpoint("usb", "USB DAC");
  fakes.add_endpoint("hdmi", "HDMI Monitor");
  fakes.file_system.set_file(kSettingsFile,
                             R"({"selected_device_ids":["usb","hdmi"],"device_volumes":{"usb":0.5,"hdmi":3.0},)"
                             R"("device_mutes":{"hdmi":true},"device_delays":{"usb":120,"hdmi":900},)"
                             R"("master_volume":0.8,"master_mute":false,"tone_type":"system_loopback",)"
                             R"("theme":"dark","auto_reconnect":true})");
  auto state = make_app_state(fakes.platform);
  fake::HeadlessWindow window;
  Builder builder(window);
  builder.manage(state);
  // An empty configuration is enough, since the loop is never run here.
  auto app = builder.build(AppConfig{});
  ASSERT_TRUE(app);

  // Runs the routing pass directly on the test's thread.
  run_startup_routing(app->handle());

  auto engine = state->audio_manager.lock();
  ASSERT_EQ(engine->streams().size(), 2u);
  const StreamCells& usb = *engine->streams().at("usb").cells;
  EXPECT_FLOAT_EQ(usb.volume.load(), 0.5f * 0.8f);
  EXPECT_FALSE(usb.muted.load());
  EXPECT_EQ(usb.delay_ms.load(), 120u);
  const StreamCells& hdmi = *engine->streams().at("hdmi").cells;
  // The saved 3.0 is clamped to 1.0 and then scaled by the master 0.8, giving 0.8. The usb device
  // above gives 0.5 × 0.8 = 0.4.
  EXPECT_FLOAT_EQ(hdmi.volume.load(), 0.8f) << "an out-of-range saved volume plays clamped";
  EXPECT_TRUE(hdmi.muted.load());
  // The saved 900 ms plays as 500 ms.
  EXPECT_EQ(hdmi.delay_ms.load(), 500u);
  EXPECT_EQ(state->settings.lock()->device_volumes.at("hdmi"), 3.0f) << "the record keeps what the file said";
  (void)engine->stop_all();
}

// The whole start-up on the headless window, its loop on a thread of the test.
class RunApplication : public ::testing::Test {
 protected:
  void SetUp() override { fakes.audio_io.set_drive(fake::StreamDrive::Pumped); }

  std::future<int> start(StartupFaults faults = {}) {
    // mutable lets the captured faults be moved again into run_application.
    return std::async(std::launch::async, [this, faults = std::move(faults)]() mutable {
      return run_application(fakes.platform, window, empty_asset_table(), xdg_opener(fakes.processes),
                             std::move(faults));
    });
  }

  // Posts a command to the loop and blocks until its responder fires. The promise on this stack
  // outlives the call because get() waits for it.
  CommandReply call(std::string name) {
    std::promise<CommandReply> reply;
    window.post_call(CommandCall{std::move(name), nlohmann::json::object(),
                                 Responder([&reply](CommandReply r) { reply.set_value(std::move(r)); })});
    return reply.get_future().get();
  }

  fake::FakePlatform fakes;
  fake::HeadlessWindow window;
  fake::FakeThreads& threads = fakes.threads;
};

TEST_F(RunApplication, BuildsTheConfigurationOnItsOwnStackAndRunsTheLoopToItsExitCode) {
  auto loop = start();
  // Getting a reply shows the loop is running before the window is closed.
  EXPECT_EQ(call("no_such_command").error(), "Command no_such_command not found");
  window.close(3);
  EXPECT_EQ(loop.get(), 3);

  // Exactly one thread is asked for with a stack, and that stack is 8 MiB.
  EXPECT_THAT(threads.stack_sizes(), ::testing::ElementsAre(8u * 1024 * 1024));
  EXPECT_EQ(threads.spawn_requests(), 2u);  // the setup hook ran
  AppConfig config = window.config();
  EXPECT_EQ(config.product_name, "Sonaquill");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_THAT(config.identifier, SizeIs(17));
  ASSERT_THAT(config.windows, SizeIs(1));
  const MainWindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Sonaquill \u2014 Multi-Device Audio Mixer");
  EXPECT_THAT(main.title, SizeIs(38));
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1180.0, 780.0));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(900.0, 620.0));
}

TEST(RunApplicationRoutingThread, FindsTheRegisteredState) {
  // The routing thread never returns: it runs detached, on fakes kept for the process.
  static auto* fakes = new fake::FakePlatform;
  static auto* window = new fake::HeadlessWindow;
  fakes->audio_io.set_drive(fake::StreamDrive::Pumped);
  fakes->add_endpoint("spk", "Speakers");
  auto loop = std::async(std::launch::async, [] {
    return run_application(fakes->platform, *window, empty_asset_table(), xdg_opener(fakes->processes));
  });
  std::promise<CommandReply> reply;
  window->post_call(CommandCall{"no_such_command", nlohmann::json::object(),
                                Responder([&reply](CommandReply r) { reply.set_value(std::move(r)); })});
  (void)reply.get_future().get();  // once answered, the loop is running, so the hook has run
  // With auto-advance off, the routing thread's sleep blocks, so the wait below returns right
  // after its first pass.
  fakes->clock.set_auto_advance(false);
  // Spawned body 1 is the routing thread. It runs on a real detached thread because it never
  // returns.
  std::thread(fakes->threads.take_spawned(1)).detach();
  fakes->clock.wait_for_sleepers(1);  // the first check has ended
  window->close(0);
  EXPECT_EQ(loop.get(), 0);

  // The single event is the one sent by the routing thread's first pass.
  ASSERT_THAT(window->events(), SizeIs(1));
  EXPECT_EQ(window->events()[0].first, "device-state-changed");
}

class FailingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "failing"; }
  // The refusal makes start-up fail, and that failure is the "plugin" case below.
  std::expected<void, std::string> initialize(const AppHandle&) override { return std::unexpected("refused"); }
  bool handle(CommandCall&) override { return false; }
};

TEST(RunApplicationDeathTest, StartUpFailuresStopTheProcessWithTheirText) {
  struct Case {
    const char* label;
    void (*arrange)(fake::FakeThreads&, StartupFaults&);
    const char* text;
  };
  // Each case sets up one fault and gives the pattern its stderr must match. The first two
  // patterns are anchored to a whole single line, while the third only needs to contain its text.
  const Case cases[] = {
      {"configuration thread", [](fake::FakeThreads& t, StartupFaults&) { t.fail_run_with_stack(true); },
       "^unable to create thread with 8MiB stack\n$"},
      {"plugin",
       [](fake::FakeThreads&, StartupFaults& f) { f.extra_plugins.push_back(std::make_unique<FailingPlugin>()); },
       "^error while running Sonaquill application\n$"},
      {"second state", [](fake::FakeThreads&, StartupFaults& f) { f.register_state_twice = true; },
       "already being managed"},
  };
  for (const Case& c : cases) {
    // EXPECT_DEATH runs the block in a child process, so each case builds its own fakes and
    // window.
    EXPECT_DEATH(
        {
          fake::FakePlatform fakes;
          fake::HeadlessWindow window;
          StartupFaults faults;
          c.arrange(fakes.threads, faults);
          window.close(0);
          (void)run_application(fakes.platform, window, empty_asset_table(), xdg_opener(fakes.processes),
                                std::move(faults));
        },
        c.text)
        << c.label;
  }
}

}  // namespace
}  // namespace sonaquill
