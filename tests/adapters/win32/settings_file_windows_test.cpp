/*
 * Runs the settings save and the Windows file-system and known-folder adapters against real
 * folders. FoldersIn points every known folder at a temporary folder, so save_settings and
 * load_settings touch nothing else. The tests check that a save replaces an existing file, that it
 * is refused on a read-only file with the system's text, and the error codes for missing paths.
 * They also check nested folder creation with byte-exact round trips, and that the real known
 * folders match their environment variables.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "adapters/win32/system/file_system.h"
#include "adapters/win32/system/known_folders.h"
#include "adapters/win32/wine_support.h"
#include "commands/settings_file.h"

namespace sonaquill::win32::test {
namespace {

namespace fs = std::filesystem;

// All three known folders in one place of the test's choosing.
class FoldersIn final : public KnownFolders {
 public:
  explicit FoldersIn(fs::path base) : base_(std::move(base)) {}
  // Every KnownFolder maps to the same base, so settings land at base/Sonaquill/settings.json as
  // the save test expects.
  std::optional<fs::path> known_folder(KnownFolder) override { return base_; }
  std::optional<fs::path> current_directory() override { return base_; }

 private:
  fs::path base_;
};

std::string text_of(const fs::path& path) {
  // Binary mode keeps CRLF untranslated, so the text compares byte for byte with settings_json.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t entries_in(const fs::path& folder) {
  // Counts only the folder's direct entries; 1 means settings.json alone, with no leftover
  // temporary.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The save writes a temporary beside settings.json and renames it over the old file; Windows
// must replace the existing file, and must refuse a read-only one.
TEST(SettingsFileOnWindows, SaveReplacesTheFileAndKeepsAReadOnlyOne) {
  TempFolder roaming;
  FoldersIn folders(roaming.path());
  Win32FileSystem files;
  const fs::path file = roaming.path() / "Sonaquill" / "settings.json";

  AppSettings first;
  first.master_volume = 0.85f;
  ASSERT_TRUE(save_settings(first, folders, files).has_value());
  AppSettings second = first;
  second.theme = "light";
  // The second save must rename its temporary over a file that already exists.
  ASSERT_TRUE(save_settings(second, folders, files).has_value()) << "over an existing file";
  EXPECT_EQ(text_of(file), settings_json(second, JsonStyle::Pretty));
  EXPECT_EQ(entries_in(file.parent_path()), 1u) << "no temporary left";
  EXPECT_EQ(load_settings(folders, files), second);

  // A read-only target makes replacing it fail with Windows error 5 (access denied), which the
  // error text must carry.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  AppSettings third = second;
  third.theme = "midnight";
  auto refused = save_settings(third, folders, files);
  ASSERT_FALSE(refused.has_value());
  const std::string prefix = "Failed to write settings to " + file.string() + ": ";
  EXPECT_TRUE(refused.error().detail.starts_with(prefix)) << refused.error().detail;
  EXPECT_TRUE(refused.error().detail.ends_with(" (os error 5)")) << refused.error().detail;
  // The detail must be longer than the prefix plus the suffix, so some system message text lies
  // between them.
  EXPECT_GT(refused.error().detail.size(), prefix.size() + std::string(" (os error 5)").size())
      << "with the system's text";
  EXPECT_EQ(text_of(file), settings_json(second, JsonStyle::Pretty)) << "the read-only file is unchanged";
  EXPECT_EQ(entries_in(file.parent_path()), 1u) << "the temporary was removed";
}

TEST(Win32FileSystem, FailuresCarryTheSystemsCodeAndText) {
  TempFolder folder;
  Win32FileSystem files;
  auto read = files.read_file(folder.path() / "missing.json");
  struct Case {
    const char* what;
    std::expected<void, OsError> result;
    int code;
  };
  const Case cases[] = {
      {"read a missing file", read ? std::expected<void, OsError>() : std::unexpected(read.error()), 2},
      {"write below a missing folder", files.write_file(folder.path() / "no" / "such.json", "{}"), 3},
      {"remove a missing file", files.remove(folder.path() / "missing.json"), 2},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().code, c.code) << c.what;
    EXPECT_FALSE(c.result.error().message.empty()) << c.what;
    // The message must have any line end stripped so it fits inside one-line error details.
    EXPECT_EQ(c.result.error().message.find('\n'), std::string::npos) << c.what << ": no line end";
  }
}

TEST(Win32FileSystem, CreatesNestedFoldersAndReadsBackExactBytes) {
  TempFolder folder;
  Win32FileSystem files;
  // A space and non-ASCII characters exercise the wide-path conversion.
  const fs::path nested = folder.path() / "a b" / "\u00e9t\u00e9" / "c";
  ASSERT_TRUE(files.create_directories(nested).has_value());
  ASSERT_TRUE(files.create_directories(nested).has_value()) << "existing folders are no failure";
  EXPECT_TRUE(files.exists(nested));

  // The explicit length keeps the embedded NUL and the CR LF pair, which the read must return
  // unchanged.
  const std::string bytes("line\r\nwith \0 NUL and \xff", 24);
  ASSERT_TRUE(files.write_file(nested / "f.bin", bytes).has_value());
  EXPECT_EQ(files.read_file(nested / "f.bin"), bytes);
  EXPECT_EQ(files.resolve_links(nested / "f.bin"), nested / "f.bin") << "a plain file is its own target";
  // A missing path comes back as it was given rather than as a failure.
  EXPECT_EQ(files.resolve_links(nested / "absent"), nested / "absent");

  // A plain file where a folder is needed makes creating the folder below it fail.
  std::ofstream(folder.path() / "in the way") << "x";
  auto blocked = files.create_directories(folder.path() / "in the way" / "below");
  EXPECT_FALSE(blocked.has_value());
}

TEST(Win32KnownFolders, TheThreeFoldersAndTheWorkingDirectory) {
  Win32KnownFolders folders;
  struct Case {
    KnownFolder folder;
    const char* variable;
  };
  for (const Case& c : {Case{KnownFolder::Profile, "USERPROFILE"}, Case{KnownFolder::RoamingAppData, "APPDATA"},
                        Case{KnownFolder::LocalAppData, "LOCALAPPDATA"}}) {
    auto path = folders.known_folder(c.folder);
    ASSERT_TRUE(path.has_value()) << c.variable;
    // value_or("?") turns a missing variable into a mismatch rather than an exception.
    EXPECT_EQ(*path, fs::path(environment(c.variable).value_or("?"))) << c.variable;
  }

  TempFolder base;
  // Space, quote, semicolon and a non-ASCII letter exercise quoting and the wide conversion.
  const fs::path working = base.path() / "w\u00f6rk 'dir';";
  fs::create_directories(working);
  fs::path before = fs::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(working.c_str()));
  auto current = folders.current_directory();
  // The working directory is process-wide, so it is restored before the assertion can end the
  // test.
  SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(current, working);
}

TEST(Win32KnownFolders, SettingsLiveInTheRoamingFolder) {
  Win32KnownFolders folders;
  Win32FileSystem files;
  const fs::path roaming(environment("APPDATA").value_or("?"));
  EXPECT_EQ(settings_path(folders, files), roaming / "Sonaquill" / "settings.json");
  // settings_path also creates the Sonaquill folder when it is missing.
  EXPECT_TRUE(fs::is_directory(roaming / "Sonaquill")) << "the folder is made when missing";
}

}  // namespace
}  // namespace sonaquill::win32::test
