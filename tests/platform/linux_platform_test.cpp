#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sonaquill {
namespace {

TEST(LinuxPlatform, ComposesWorkingSystemPorts) {
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  Platform& platform = (*made)->platform();

  test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  ASSERT_TRUE(platform.file_system.write_file(file, "{}"));
  EXPECT_EQ(platform.file_system.read_file(file).value_or(""), "{}");
  EXPECT_TRUE(platform.known_folders.current_directory().has_value());
  EXPECT_GT(platform.clock.now(), kUnixEpochFileTime);
  bool ran = false;
  EXPECT_TRUE(platform.threads.run_with_stack(1 << 20, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // The MMDevices registry has no Linux meaning: opening a key fails as a missing key.
  auto key = platform.registry.open_local_machine_key_for_writing("SOFTWARE\\Microsoft");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), 2);
}

}  // namespace
}  // namespace sonaquill
