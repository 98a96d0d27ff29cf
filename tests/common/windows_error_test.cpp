/*
 * Checks the two text forms of a Windows error code. windows_error_text trims trailing whitespace
 * from the message and adds the code in parentheses as eight upper-case hex digits; a message that
 * is empty or all whitespace leaves the bare code. hresult_text wraps the same padded code in
 * HRESULT(...).
 */
#include "common/windows_error.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

TEST(WindowsErrorText, MessageTrimmedThenCodeInUpperCaseHex) {
  struct Case {
    WindowsError error;
    const char* text = nullptr;
  };
  // The message is trimmed before the code is added, so both "\r\n" and " \t " leave no gap before
  // the parenthesis.
  const Case cases[] = {
      {{hresult(0x80070490), "Element not found.\r\n"}, "Element not found. (0x80070490)"},
      {{hresult(0x80040154), "Class not registered \t "}, "Class not registered (0x80040154)"},
      {{hresult(0x8007000e), "Not enough memory resources are available to complete this operation."},
       "Not enough memory resources are available to complete this operation. (0x8007000E)"},
      {{hresult(0x80004005), ""}, "0x80004005"},
      {{hresult(0x80004005), " \r\n"}, "0x80004005"},
      {{0, ""}, "0x00000000"},  // a call that handed back a null interface
  };
  for (const Case& c : cases) EXPECT_EQ(windows_error_text(c.error), c.text);
}

TEST(WindowsErrorText, HresultFormPadsToEightDigits) {
  EXPECT_EQ(hresult_text(hresult(0x80070490)), "HRESULT(0x80070490)");
  EXPECT_EQ(hresult_text(kSOk), "HRESULT(0x00000000)");
  EXPECT_EQ(hresult_text(hresult(0x8889000a)), "HRESULT(0x8889000A)");
}

}  // namespace
}  // namespace sonaquill
