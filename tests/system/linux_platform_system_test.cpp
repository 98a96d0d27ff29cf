#include "adapters/linux/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "system/pulse_server.h"

namespace sonaquill {
namespace {

TEST(LinuxPlatform, ComposesEveryPortOnTheUsersServer) {
  auto server = test::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->load_null_sink({"out", "Out"}));
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  Platform& platform = (*made)->platform();

  EXPECT_EQ(platform.audio_io.output_devices().value_or(std::vector<audio_io::Device>{}),
            std::vector<audio_io::Device>{{"out"}});
  test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  ASSERT_TRUE(platform.file_system.write_file(file, "{}"));
  EXPECT_EQ(platform.file_system.read_file(file).value_or(""), "{}");
  EXPECT_TRUE(platform.known_folders.current_directory().has_value());
  EXPECT_GT(platform.clock.now(), kUnixEpochFileTime);
  bool ran = false;
  EXPECT_TRUE(platform.threads.run_with_stack(1 << 20, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // The MMDevices registry has no Linux meaning: every key is missing.
  auto key = platform.registry.open_local_machine_key_for_writing("SOFTWARE\\Microsoft");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), 2);
}

TEST(LinuxPlatform, WithoutAServerItsSoundPortsSayWhyUntilOneAnswers) {
  test::TempDir dir;
  const char* previous = std::getenv("PULSE_SERVER");
  const std::string saved = previous ? previous : "";
  // A link that leads nowhere until the server is there.
  const auto link = dir.path() / "pulse-socket";
  ::setenv("PULSE_SERVER", ("unix:" + link.string()).c_str(), 1);
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  Platform& platform = (*made)->platform();
  auto devices = platform.audio_io.output_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().text(), "A backend-specific error has occurred: Connection refused");
  auto enumerator = platform.core_audio.create_enumerator();
  ASSERT_TRUE(enumerator);
  auto endpoints = (*enumerator)->active_render_endpoints();
  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error().message, "Connection refused");

  {
    auto server = test::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE((*server)->load_null_sink({"out", "Out"}));
    std::filesystem::create_symlink((*server)->address().substr(5), link);
    // The connection tries again every second.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !platform.audio_io.output_devices() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(platform.audio_io.output_devices().value_or(std::vector<audio_io::Device>{}),
              std::vector<audio_io::Device>{{"out"}});
    made->reset();  // before the server goes
  }
  if (previous) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace sonaquill
