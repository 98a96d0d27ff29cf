/*
 * Checks the opener that xdg_opener builds over a process launcher, using a fake launcher that
 * records or fails starts. open_url starts xdg-open with the address as one untouched argument.
 * reveal opens the folder that holds an absolute, existing path. Bad paths are refused as text
 * before anything starts, and a failed start comes back as text as well.
 */
#include "adapters/linux/system/system_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "adapters/fake/system/process.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

TEST(XdgOpener, OpensAddressesAndTheFolderOfARevealedPath) {
  fake::FakeProcessLauncher processes;
  SystemOpener opener = xdg_opener(processes);
  test::TempDir dir;
  const std::string file = (dir.path() / "settings.json").string();
  std::ofstream(file) << "{}";

  EXPECT_TRUE(opener.open_url("https://example.com/a b"));
  // Revealing a file passes its containing folder, not the file itself.
  EXPECT_TRUE(opener.reveal(file));
  auto started = processes.started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].program, "xdg-open");
  EXPECT_THAT(started[0].arguments, ::testing::ElementsAre("https://example.com/a b"));
  // The second start passes dir, the parent of settings.json.
  EXPECT_THAT(started[1].arguments, ::testing::ElementsAre(dir.path().string()));
}

TEST(XdgOpener, FailuresAreTextsAndStartNothing) {
  fake::FakeProcessLauncher processes;
  SystemOpener opener = xdg_opener(processes);
  // Both checks happen before any start, as the empty record below shows.
  EXPECT_EQ(opener.reveal("relative/path").error(), "the path to reveal must be absolute: relative/path");
  EXPECT_EQ(opener.reveal("/no/such/sonaquill/file").error(), "no such file or folder: /no/such/sonaquill/file");
  EXPECT_TRUE(processes.started().empty());

  // From here on, every start fails. The OsError's message and code are folded into the returned
  // text.
  processes.fail_starts(OsError{2, "No such file or directory"});
  EXPECT_EQ(opener.open_url("https://example.com").error(),
            "failed to start xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sonaquill
