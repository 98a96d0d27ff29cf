/*
 * Runs load_settings and save_settings on the real file system, in a temporary home.
 * XdgKnownFolders is given a lookup that answers only HOME, so the file lands at
 * .config/Sonaquill/settings.json under that home. The tests check that a first load creates the
 * folder without writing, and that a save writes pretty JSON and leaves exactly one entry in the
 * folder. They also check that a write-protected file is refused and kept, that a file's
 * permission bits survive a replace, that a symbolic link is kept and written through, and that a
 * link loop fails with the OS message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "adapters/linux/system/file_system.h"
#include "adapters/linux/system/known_folders.h"
#include "commands/settings_file.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFileOnDisk, SavesAndLoadsUnderTheConfigFolder) {
  test::TempDir home;
  // Only HOME resolves; every other name is reported unset, so the folder is derived from HOME.
  XdgKnownFolders folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.path().string();
    return std::nullopt;
  });
  StdFileSystem files;
  const fs::path expected = home.path() / ".config" / "Sonaquill" / "settings.json";

  // A first load returns the defaults and creates the folder, but writes no file.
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
  // Exactly one entry in the folder, so no temporary file is left after the replace.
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
  // Loading still gives the earlier record, so the refused save left the old file intact.
  EXPECT_EQ(load_settings(folders, files), s);
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);

  // The settings folder is a plain file: nothing can be written below it.
  fs::remove_all(expected.parent_path());
  // A regular file now sits where the folder should be, so creating the settings file below it
  // fails with ENOTDIR.
  std::ofstream(expected.parent_path()) << "in the way";
  auto failed = save_settings(s, folders, files);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail,
            "Failed to write settings to " + expected.string() + ": Not a directory (os error 20)");
}

class SettingsFileOnDiskSaves : public testing::Test {
 protected:
  // Members initialize in declaration order, so home_ exists before folders_ and file_ use its
  // path; moving home_ below them would break this constructor.
  SettingsFileOnDiskSaves()
      : folders_([this](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home_.path().string();
          return std::nullopt;
        }),
        file_(home_.path() / ".config" / "Sonaquill" / "settings.json") {
    // The folder is created up front so that tests can place links or change permissions before
    // the first save.
    fs::create_directories(file_.parent_path());
  }

  std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempDir home_;
  XdgKnownFolders folders_;
  StdFileSystem files_;
  const fs::path file_;
};

// A settings.json the user made private stays private.
TEST_F(SettingsFileOnDiskSaves, KeepThePermissionsOfTheFile) {
  ASSERT_TRUE(save_settings(AppSettings{}, folders_, files_));
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  AppSettings changed;
  changed.theme = "light";
  ASSERT_TRUE(save_settings(changed, folders_, files_));
  // Masking with perms::all drops the non-permission bits before the mode is compared with 0600.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_settings(folders_, files_), changed);
}

// A settings.json that links to a file kept elsewhere (a dotfiles folder) stays a link, and
// the file it points at gets the new record.
TEST_F(SettingsFileOnDiskSaves, WriteThroughASymbolicLink) {
  const fs::path elsewhere = home_.path() / "dotfiles" / "sonaquill.json";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "{}";
  // The relative target is resolved from the link's folder, so the two ".." steps lead from
  // .config/Sonaquill back to the home folder.
  fs::create_symlink("../../dotfiles/sonaquill.json", file_);

  AppSettings s;
  s.master_volume = 0.5f;
  ASSERT_TRUE(save_settings(s, folders_, files_));

  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(text_of(elsewhere), settings_json(s, JsonStyle::Pretty));
  EXPECT_EQ(load_settings(folders_, files_), s);
  // Both folders hold a single entry, so the save made no temporary next to the link or next to
  // the file it points at.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1)
      << "no temporary left beside the link";
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.parent_path()), fs::directory_iterator()), 1)
      << "no temporary left beside the file";
}

TEST_F(SettingsFileOnDiskSaves, ALinkLoopIsAFailedSaveThatChangesNothing) {
  // Two links pointing at each other, so resolving settings.json fails with ELOOP and the link is
  // left in place.
  fs::create_symlink(file_.parent_path() / "loop", file_);
  fs::create_symlink(file_, file_.parent_path() / "loop");
  auto failed = save_settings(AppSettings{}, folders_, files_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail,
            "Failed to write settings to " + file_.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(file_));
}

}  // namespace
}  // namespace sonaquill
