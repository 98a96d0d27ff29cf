/*
 * Tests the std file system port inside a temporary folder, covering writing, reading, renaming
 * and removing files, creating nested folders and resolving symbolic links. Each failure is
 * checked for its error value: the code is the errno, and the text is the system's message. Rename
 * is also checked to keep the mode of the file it replaces.
 */
#include "adapters/linux/system/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;

class StdFileSystemTest : public testing::Test {
 protected:
  // Declared before files_, so the folder is built first and destroyed last.
  test::TempDir dir_;
  StdFileSystem files_;
};

TEST_F(StdFileSystemTest, WriteReadRenameRemoveRoundTrip) {
  fs::path a = dir_.path() / "a.txt";
  fs::path b = dir_.path() / "b.txt";
  EXPECT_FALSE(files_.exists(a));

  ASSERT_TRUE(files_.write_file(a, "a longer first text"));
  ASSERT_TRUE(files_.write_file(a, "short"));  // truncates
  EXPECT_EQ(files_.read_file(a), "short");

  ASSERT_TRUE(files_.write_file(b, "old"));
  ASSERT_TRUE(files_.rename(a, b));  // replaces the target
  EXPECT_FALSE(files_.exists(a));
  EXPECT_EQ(files_.read_file(b), "short");

  ASSERT_TRUE(files_.remove(b));
  EXPECT_FALSE(files_.exists(b));
}

TEST_F(StdFileSystemTest, LargeContentIsWrittenAndReadWhole) {
  // The content is 3 MiB plus 17 bytes of i * 31 kept in a char, starting with a zero byte, so the
  // read has to return every byte, zero bytes included.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  fs::path p = dir_.path() / "big.bin";
  ASSERT_TRUE(files_.write_file(p, big));
  EXPECT_EQ(files_.read_file(p), big);
}

TEST_F(StdFileSystemTest, CreatesFolderWithParents) {
  fs::path deep = dir_.path() / "x" / "y" / "z";
  ASSERT_TRUE(files_.create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(files_.create_directories(deep));  // existing folder: fine
}

TEST_F(StdFileSystemTest, FailuresCarryErrnoAndTheSystemText) {
  fs::path missing = dir_.path() / "none" / "f.txt";
  // A missing parent folder gives ENOENT with the system's text, and display() appends the code as
  // "(os error 2)".
  EXPECT_EQ(files_.read_file(missing).error(), (OsError{ENOENT, "No such file or directory"}));
  EXPECT_EQ(files_.write_file(missing, "x").error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(files_.remove(missing).error().code, ENOENT);
  EXPECT_EQ(files_.rename(missing, dir_.path() / "g").error().code, ENOENT);

  fs::path file = dir_.path() / "plain";
  ASSERT_TRUE(files_.write_file(file, ""));
  // A plain file used as a folder gives ENOTDIR, and reading a folder gives EISDIR, code 21.
  EXPECT_EQ(files_.create_directories(file / "sub").error().code, ENOTDIR);
  EXPECT_EQ(files_.read_file(dir_.path()).error().display(), "Is a directory (os error 21)");
}

TEST_F(StdFileSystemTest, WriteIntoReadOnlyFolderIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  // Leaves the folder readable and searchable but not writable, so creating a file in it must fail
  // with EACCES.
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(files_.write_file(dir_.path() / "f", "x").error().display(), "Permission denied (os error 13)");
}

TEST_F(StdFileSystemTest, RenameKeepsThePermissionsOfTheReplacedFile) {
  fs::path target = dir_.path() / "settings.json";
  fs::path fresh = dir_.path() / "settings.json.tmp";
  ASSERT_TRUE(files_.write_file(target, "old"));
  // The replaced file is narrowed to 600 first. The fresh file is written with whatever mode
  // write_file gives, yet after the rename the target must still be 600.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);  // 600
  ASSERT_TRUE(files_.write_file(fresh, "new"));
  ASSERT_TRUE(files_.rename(fresh, target));
  EXPECT_EQ(files_.read_file(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StdFileSystemTest, ResolveLinksFollowsTheChainToItsEnd) {
  const fs::path real = dir_.path() / "data" / "real.json";
  ASSERT_TRUE(files_.create_directories(real.parent_path()));
  ASSERT_TRUE(files_.write_file(real, "x"));
  const fs::path relative = dir_.path() / "relative";  // -> data/real.json, read from its own folder
  fs::create_symlink("data/real.json", relative);
  const fs::path chained = dir_.path() / "chained";  // -> relative
  fs::create_symlink(relative, chained);
  const fs::path dangling = dir_.path() / "dangling";  // -> data/not-yet.json
  fs::create_symlink("data/not-yet.json", dangling);
  const fs::path loop_a = dir_.path() / "loop_a";
  const fs::path loop_b = dir_.path() / "loop_b";
  fs::create_symlink(loop_b, loop_a);
  fs::create_symlink(loop_a, loop_b);

  // A path that is not a link, whether it exists or not, comes back unchanged.
  EXPECT_EQ(files_.resolve_links(real), real) << "a plain file is itself";
  EXPECT_EQ(files_.resolve_links(dir_.path() / "missing"), dir_.path() / "missing");
  // Compared through weakly_canonical because the resolved path may still carry the link's folder
  // and relative parts.
  EXPECT_EQ(fs::weakly_canonical(*files_.resolve_links(relative)), fs::weakly_canonical(real));
  EXPECT_EQ(fs::weakly_canonical(*files_.resolve_links(chained)), fs::weakly_canonical(real));
  // A dangling link still resolves, to its target read from the link's folder, even though nothing
  // is there yet.
  EXPECT_EQ(*files_.resolve_links(dangling), dir_.path() / "data" / "not-yet.json");
  // Two links pointing at each other end in ELOOP instead of being followed without end.
  EXPECT_EQ(files_.resolve_links(loop_a).error().code, ELOOP);
}

// display() adds " (os error N)" only for a nonzero code; code 0 gives the bare text.
TEST(OsError, DisplayAddsTheCodeOnlyForSystemErrors) {
  EXPECT_EQ((OsError{13, "Permission denied"}).display(), "Permission denied (os error 13)");
  EXPECT_EQ((OsError{0, "failed to write whole buffer"}).display(), "failed to write whole buffer");
  // os_error_from_errno fills in the system's text for the given code.
  EXPECT_EQ(os_error_from_errno(ENOSPC).display(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace sonaquill
