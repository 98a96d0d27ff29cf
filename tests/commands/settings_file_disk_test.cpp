#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/settings_file.h"
#include "platform/linux/std_file_system.h"
#include "platform/linux/xdg_known_folders.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFileOnDisk, SavesAndLoadsUnderTheConfigFolder) {
  test::TempDir home;
  XdgKnownFolders folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.path().string();
    return std::nullopt;
  });
  StdFileSystem files;
  const fs::path expected = home.path() / ".config" / "Sonaquill" / "settings.json";

  EXPECT_EQ(load_settings(folders, files), AppSettings{});
  EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  EXPECT_FALSE(fs::exists(expected));

  AppSettings s;
  s.selected_device_ids = {"{0.0.0.00000000}.{1}"};
  s.device_delays = {{"{0.0.0.00000000}.{1}", 40}};
  s.master_volume = 0.85f;
  ASSERT_TRUE(save_settings(s, folders, files));
  ASSERT_TRUE(save_settings(s, folders, files));  // over an existing file

  std::ifstream in(expected, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), settings_json(s, JsonStyle::Pretty));
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(load_settings(folders, files), s);

  // A write-protected file is kept as it is, also for root.
  fs::permissions(expected, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  AppSettings changed = s;
  changed.theme = "light";
  auto refused = save_settings(changed, folders, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail,
            "Failed to write settings to " + expected.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(load_settings(folders, files), s);
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);

  // The settings folder is a plain file: nothing can be written below it.
  fs::remove_all(expected.parent_path());
  std::ofstream(expected.parent_path()) << "in the way";
  auto failed = save_settings(s, folders, files);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail,
            "Failed to write settings to " + expected.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace sonaquill
