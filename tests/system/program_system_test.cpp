// The whole `sonaquill` program on a private X server and sound server: start-up routes
// the default sink to the virtual speaker, and the saved selection plays what is played there.
// Built where the program is (the page and WebKitGTK), and not under the sanitizers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "support/private_display.h"
#include "support/scoped_variable.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "system/sound_probe.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

#ifdef SONAQUILL_PROGRAM_PATH

TEST(Program, StartUpRoutesTheSystemSoundToTheSavedSelection) {
  auto server = test::SoundServer::start();
  ASSERT_TRUE(server) << server.error();
  for (const test::NullSink& sink : {test::NullSink{"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"},
                                     test::NullSink{"out_a", "Out A"}, test::NullSink{"out_b", "Out B"}}) {
    ASSERT_TRUE((*server)->load_null_sink(sink));
  }
  ASSERT_TRUE((*server)->set_default_sink("out_a"));

  test::TempDir config;
  std::filesystem::create_directories(config.path() / "Sonaquill");
  std::ofstream(config.path() / "Sonaquill" / "settings.json")
      << R"({"selected_device_ids": ["out_b"], "device_volumes": {}, "device_mutes": {}, "device_delays": {},
             "master_volume": 1.0, "master_mute": false, "tone_type": "system_loopback",
             "buffer_size_frames": null, "theme": "dark", "auto_reconnect": true})";
  test::ScopedVariable config_home("XDG_CONFIG_HOME", config.path().string());
  // A runtime folder of its own: a copy started by a test running beside it is not this one.
  test::ScopedVariable runtime_dir("XDG_RUNTIME_DIR", config.path().string());

  auto display = test::start_private_display();
  ASSERT_TRUE(display) << display.error();
  test::ScopedVariable display_variable("DISPLAY", display->name);

  auto program = test::Subprocess::start({SONAQUILL_PROGRAM_PATH});
  ASSERT_TRUE(program) << program.error();
  std::string default_sink;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       default_sink != "sonaquill_virtual_speaker" && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    default_sink = (*server)->default_sink().value_or("");
  }
  EXPECT_EQ(default_sink, "sonaquill_virtual_speaker");

  auto player = test::SignalPlayer::start(std::nullopt, [](std::uint64_t n) {
    return 0.5f *
           static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n) / test::kProbeRate));
  });
  ASSERT_TRUE(player) << player.error();
  auto recorder = test::MonitorRecorder::start({"out_b.monitor", "out_a.monitor"});
  ASSERT_TRUE(recorder) << recorder.error();
  EXPECT_TRUE(recorder->get()->wait_for_sound(0, 0, 0.1f, 10s)) << "the saved selection plays nothing";
  // The output that is not selected stays silent.
  EXPECT_FALSE(recorder->get()->wait_for_sound(1, 0, 0.01f, 500ms));
  const auto ended = (*program)->wait(0ms);
  EXPECT_FALSE(ended) << "the program ended " << ended->describe() << ": " << (*program)->error_output();
}

#else

TEST(Program, StartUpRoutesTheSystemSoundToTheSavedSelection) {
  GTEST_SKIP() << "the sonaquill program is not built here";
}

#endif

}  // namespace
}  // namespace sonaquill
