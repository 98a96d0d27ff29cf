/*
 * Serves as the child of the process tests when given the echo flag, writing its arguments as
 * Windows split them; otherwise it runs the tests.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/wine_support.h"

namespace {

// The child side of the process tests: what the C runtime's rules made of the command line.
int echo_arguments(int count, wchar_t** arguments) {
  std::ofstream out(std::filesystem::path(arguments[2]), std::ios::binary);
  for (int i = 3; i < count; ++i) {
    std::string text = sonaquill::win32::to_utf8_lossy(arguments[i]);
    // Writing size() + 1 includes each argument's terminating NUL, so the file is NUL-separated
    // and an empty argument still leaves one byte.
    out.write(text.data(), static_cast<std::streamsize>(text.size() + 1));
  }
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments != nullptr && count >= 3 && arguments[1] == sonaquill::win32::test::kEchoArgumentsFlag) {
    return echo_arguments(count, arguments);
  }
  LocalFree(arguments);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
