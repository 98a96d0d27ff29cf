// The Linux gate with two gates on one folder in one process: each opens the lock file
// afresh, so their locks conflict as two processes' do.

#include "adapters/linux/system/instance_gate.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;
using Claim = InstanceGate::Claim;

// Gives the permission bits: the 07777 mask drops the file-type bits. lstat reports a link's own
// mode rather than its target's. A failed lstat fails the test but still returns the zeroed mode,
// 0.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Both gates use one folder, so the first claim holds the lock and the second sees it taken.
TEST(UnixInstanceGate, OneHolderPerFolderAndALaterGateReachesIt) {
  test::TempDir folder;
  UnixInstanceGate first(folder.path());
  UnixInstanceGate later(folder.path());
  ASSERT_EQ(first.claim(), Claim::held);
  EXPECT_EQ(later.claim(), Claim::taken);

  // Held but not listening yet: the ask fails and the later gate may try again.
  auto early = later.ask_holder_to_show();
  // ENOENT, not ECONNREFUSED, marks a holder whose socket file does not exist yet, as opposed to a
  // dead one.
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, ENOENT);

  std::atomic<int> shows{0};
  ASSERT_TRUE(first.listen([&] { ++shows; }));
  // Each ask runs the holder's callback once, so two asks must count 2.
  ASSERT_TRUE(later.ask_holder_to_show());
  ASSERT_TRUE(later.ask_holder_to_show());
  EXPECT_EQ(shows.load(), 2);
  // Asking leaves the claim as it was: the first gate still holds it.
  EXPECT_EQ(later.claim(), Claim::taken);

  // Only the user may read the lock or connect to the socket.
  EXPECT_EQ(mode_of(folder.path() / "sonaquill.lock"), 0600);
  // Only the group and other bits are pinned to zero here. For example, 0755 & 077 = 055 fails,
  // while 0700 or 0755-with-no-others would pass only if those bits are clear.
  EXPECT_EQ(mode_of(folder.path() / "sonaquill.sock") & 077, 0);
}

// The first gate is destroyed at the end of the block. Its socket and lock files stay, but its
// lock does not.
TEST(UnixInstanceGate, TheFilesAHolderLeftBehindDoNotStopTheNextOne) {
  test::TempDir folder;
  {
    UnixInstanceGate gone(folder.path());
    ASSERT_EQ(gone.claim(), Claim::held);
    ASSERT_TRUE(gone.listen([] {}));
  }
  // A socket file nobody listens on, as a crash leaves it, and the lock file.
  ASSERT_TRUE(fs::exists(folder.path() / "sonaquill.sock"));
  ASSERT_TRUE(fs::exists(folder.path() / "sonaquill.lock"));
  UnixInstanceGate asker(folder.path());
  auto refused = asker.ask_holder_to_show();
  ASSERT_FALSE(refused);
  // ECONNREFUSED tells a socket file with no listener apart from a missing one (ENOENT).
  EXPECT_EQ(refused.error().code, ECONNREFUSED);

  UnixInstanceGate next(folder.path());
  // The stale lock file does not block a new claim. Only a live holder's lock does.
  ASSERT_EQ(next.claim(), Claim::held);
  std::atomic<int> shows{0};
  ASSERT_TRUE(next.listen([&] { ++shows; }));
  // The asker was made before the new holder listened and still reaches it, so asking looks the
  // socket up on each call.
  EXPECT_TRUE(asker.ask_holder_to_show());
  EXPECT_EQ(shows.load(), 1);
}

// A raw client sends a line that is not the show request. The holder must close without answering
// and without running the callback, then keep serving real asks.
TEST(UnixInstanceGate, APeerThatSaysSomethingElseIsDroppedAndTheHolderGoesOn) {
  test::TempDir folder;
  UnixInstanceGate holder(folder.path());
  ASSERT_EQ(holder.claim(), Claim::held);
  std::atomic<int> shows{0};
  ASSERT_TRUE(holder.listen([&] { ++shows; }));

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder.path() / "sonaquill.sock").string();
  // No terminator is copied: the zeroed address supplies the NUL, provided the path is shorter
  // than sun_path.
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, "quit\n", 5), 5);
  char answer = 0;
  // A read of 0 bytes is end of file, meaning the holder closed the connection without sending
  // anything.
  EXPECT_EQ(::read(fd, &answer, 1), 0) << "closed without an answer";
  ::close(fd);

  UnixInstanceGate later(folder.path());
  EXPECT_TRUE(later.ask_holder_to_show());
  // Only the later, proper ask counted; the "quit" line did not.
  EXPECT_EQ(shows.load(), 1);
}

TEST(UnixInstanceGate, AFolderThatCannotBeUsedFailsTheClaimWithItsReason) {
  // A gate made from a folder error hands that same error back from claim, message included.
  UnixInstanceGate gate(std::unexpected(OsError{EACCES, "not private"}));
  auto claim = gate.claim();
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().message, "not private");

  test::TempDir missing_parent;
  UnixInstanceGate nowhere(missing_parent.path() / "missing");
  auto failed = nowhere.claim();
  ASSERT_FALSE(failed);
  // The folder does not exist, and claim fails with ENOENT rather than creating it.
  EXPECT_EQ(failed.error().code, ENOENT);
}

TEST(UserRuntimeFolder, TheRuntimeVariableOrAPrivateFolderOfTheUsersOwn) {
  test::TempDir parent;
  const uid_t uid = ::getuid();
  // An absolute variable is returned as it is, without checking that the folder exists.
  EXPECT_EQ(user_runtime_folder("/run/user/7", uid, parent.path()), fs::path("/run/user/7"));

  const fs::path fallback = parent.path() / ("sonaquill-" + std::to_string(uid));
  for (std::optional<std::string> variable :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
    // Unset, empty and relative variables all fall back to parent/sonaquill-<uid>. The second and
    // third calls find the folder the first one made and accept it.
    EXPECT_EQ(user_runtime_folder(variable, uid, parent.path()), fallback);
  }
  // The fallback is created with owner-only access.
  EXPECT_EQ(mode_of(fallback), 0700);

  // Made by someone else, open to others, or a link: not used.
  struct Case {
    const char* name;
    uid_t uid;
    void (*prepare)(const fs::path&);
  };
  // Each case builds the fallback path in a fresh parent and must be refused with EACCES. The
  // "other owner" case passes uid+1, so a folder this user made counts as foreign. The "open to
  // others" case sets mode 0701. The "a link" case points at a private folder but is still refused
  // for being a link.
  for (const Case& c : {
           Case{"other owner", uid + 1, [](const fs::path& p) { fs::create_directory(p); }},
           Case{"open to others", uid,
                [](const fs::path& p) {
                  fs::create_directory(p);
                  fs::permissions(p, fs::perms::owner_all | fs::perms::others_exec);
                }},
           Case{"a link", uid,
                [](const fs::path& p) {
                  fs::create_directory(p.string() + "-real");
                  fs::permissions(p.string() + "-real", fs::perms::owner_all);
                  fs::create_directory_symlink(p.string() + "-real", p);
                }},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir other_parent;
    c.prepare(other_parent.path() / ("sonaquill-" + std::to_string(c.uid)));
    auto folder = user_runtime_folder(std::nullopt, c.uid, other_parent.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EACCES);
  }
}

}  // namespace
}  // namespace sonaquill
