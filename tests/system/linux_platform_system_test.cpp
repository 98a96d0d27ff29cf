#include "adapters/linux/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

TEST(LinuxPlatform, ComposesEveryPortOnTheUsersServer) {
  auto server = test::SoundServer::start();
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

TEST(LinuxPlatform, WithoutAServerSaysWhy) {
  test::TempDir dir;
  const char* previous = std::getenv("PULSE_SERVER");
  const std::string saved = previous ? previous : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nothing").string()).c_str(), 1);
  auto made = make_linux_platform();
  if (previous) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "cannot connect to the sound server (PulseAudio or PipeWire): Connection refused");
}

}  // namespace
}  // namespace sonaquill
