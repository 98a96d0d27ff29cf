#include "adapters/win32/system/system_opener.h"

#include <gtest/gtest.h>

#include "adapters/win32/system/process.h"
#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

// Revealing starts File Explorer only for an absolute path that exists; anything else is the
// page's rejection, and nothing is started.
TEST(WindowsOpener, RevealRefusesWhatIsNoExistingAbsolutePath) {
  Win32ProcessLauncher processes;
  SystemOpener opener = windows_opener(processes);
  TempFolder folder;
  const std::string missing = (folder.path() / "missing.json").string();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"settings.json", "the path to reveal must be absolute: settings.json"},
      {missing, "no such file or folder: " + missing},
  };
  for (const Case& c : cases) {
    auto revealed = opener.reveal(c.path);
    ASSERT_FALSE(revealed.has_value()) << c.path;
    EXPECT_EQ(revealed.error(), c.error);
  }
}

}  // namespace
}  // namespace sonaquill::win32::test
