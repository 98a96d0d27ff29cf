#include "lib/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_threads.h"
#include "platform/fake/headless_window.h"

namespace sonaquill {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr const char* kSettingsFile = "/home/tester/AppData/Roaming/Sonaquill/settings.json";

std::string settings_text(const std::string& master_volume, bool mute, const std::string& tone) {
  return R"({"selected_device_ids":["a"],"device_volumes":{"a":0.5},"device_mutes":{"a":true},)"
         R"("device_delays":{"a":120},"master_volume":)" +
         master_volume + R"(,"master_mute":)" + (mute ? "true" : "false") + R"(,"tone_type":")" + tone +
         R"(","theme":"light","auto_reconnect":false})";
}

struct StartValues {
  std::string label;
  std::optional<std::string> file;
  float engine_volume;
  float record_volume;
  bool mute;
  ToneType tone;
};

class StartupValues : public ::testing::TestWithParam<StartValues> {};

TEST_P(StartupValues, EngineTakesTheClampedMasterVolumeWhileTheRecordKeepsTheFile) {
  const StartValues& c = GetParam();
  fake::FakePlatform fakes;
  if (c.file) fakes.file_system.set_file(kSettingsFile, *c.file);

  auto state = make_app_state(fakes.platform);

  {
    auto manager = state->audio_manager.lock();
    EXPECT_EQ(manager->master_volume, c.engine_volume);
    EXPECT_EQ(manager->master_mute, c.mute);
    EXPECT_EQ(manager->tone_type, c.tone);
    EXPECT_EQ(manager->status, PlaybackStatus::Stopped);
    EXPECT_FALSE(manager->capture);
    EXPECT_THAT(manager->streams, IsEmpty());
    EXPECT_THAT(manager->device_volumes, IsEmpty());
    EXPECT_THAT(manager->device_mutes, IsEmpty());
    EXPECT_THAT(manager->device_delays, IsEmpty());
  }
  EXPECT_EQ(state->settings.lock()->master_volume, c.record_volume);
  EXPECT_THAT(*state->devices.lock(), IsEmpty());
  // Start-up reads and never writes: the file, if any, is as it was.
  EXPECT_EQ(fakes.file_system.file(kSettingsFile), c.file);
  EXPECT_TRUE(fakes.file_system.has_directory("/home/tester/AppData/Roaming/Sonaquill"));
  EXPECT_THAT(fakes.audio_io.streams(), IsEmpty());
  EXPECT_EQ(fakes.audio_io.listing_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartupValues,
    ::testing::Values(
        StartValues{"NoFile", std::nullopt, 1.0f, 1.0f, false, ToneType::SystemLoopback},
        StartValues{"AboveOne", settings_text("1.5", false, "system_loopback"), 1.0f, 1.5f, false,
                    ToneType::SystemLoopback},
        StartValues{"BelowZero", settings_text("-0.25", false, "system_loopback"), 0.0f, -0.25f, false,
                    ToneType::SystemLoopback},
        StartValues{"MutedTone", settings_text("0.4", true, "pink_noise"), 0.4f, 0.4f, true, ToneType::PinkNoise},
        StartValues{"SyntaxError", settings_text("0.4", true, "pink_noise") + ",", 1.0f, 1.0f, false,
                    ToneType::SystemLoopback},
        StartValues{"UnknownTone", settings_text("0.4", true, "bell"), 1.0f, 1.0f, false,
                    ToneType::SystemLoopback}),
    [](const auto& info) { return info.param.label; });

// The whole start-up on the headless window, its loop on a thread of the test.
class RunApplication : public ::testing::Test {
 protected:
  void SetUp() override { fakes.audio_io.set_drive(fake::StreamDrive::Pumped); }

  std::future<int> start(StartupFaults faults = {}) {
    return std::async(std::launch::async, [this, faults = std::move(faults)]() mutable {
      return run_application(fakes.platform, window, threads, std::move(faults));
    });
  }

  CommandReply call(std::string name) {
    std::promise<CommandReply> reply;
    window.post_call(CommandCall{std::move(name), nlohmann::json::object(),
                                 Responder([&reply](CommandReply r) { reply.set_value(std::move(r)); })});
    return reply.get_future().get();
  }

  fake::FakePlatform fakes;
  fake::HeadlessWindow window;
  fake::FakeThreads threads;
};

TEST_F(RunApplication, BuildsTheConfigurationOnItsOwnStackAndRunsTheLoopToItsExitCode) {
  auto loop = start();
  EXPECT_EQ(call("no_such_command").error(), "Command no_such_command not found");
  window.close(3);
  EXPECT_EQ(loop.get(), 3);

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

TEST_F(RunApplication, TheRoutingThreadFindsTheRegisteredState) {
  fakes.add_endpoint("spk", "Speakers");
  auto loop = start();
  call("no_such_command");  // the loop is running, so the hook has run
  threads.take_spawned(1)();
  window.close(0);
  EXPECT_EQ(loop.get(), 0);

  ASSERT_THAT(window.events(), SizeIs(1));
  EXPECT_EQ(window.events()[0].first, "device-state-changed");
}

class FailingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "failing"; }
  std::expected<void, std::string> initialize(const AppHandle&) override { return std::unexpected("refused"); }
  bool handle(CommandCall&) override { return false; }
};

TEST(RunApplicationDeathTest, StartUpFailuresStopTheProcessWithTheirText) {
  struct Case {
    const char* label;
    void (*arrange)(fake::FakeThreads&, StartupFaults&);
    const char* text;
  };
  const Case cases[] = {
      {"configuration thread", [](fake::FakeThreads& t, StartupFaults&) { t.fail_run_with_stack(true); },
       "^unable to create thread with 8MiB stack\n$"},
      {"plugin", [](fake::FakeThreads&, StartupFaults& f) { f.extra_plugins.push_back(std::make_unique<FailingPlugin>()); },
       "^error while running Sonaquill application\n$"},
      {"second state", [](fake::FakeThreads&, StartupFaults& f) { f.register_state_twice = true; },
       "already being managed"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          fake::FakePlatform fakes;
          fake::HeadlessWindow window;
          fake::FakeThreads threads;
          StartupFaults faults;
          c.arrange(threads, faults);
          window.close(0);
          (void)run_application(fakes.platform, window, threads, std::move(faults));
        },
        c.text)
        << c.label;
  }
}

}  // namespace
}  // namespace sonaquill
