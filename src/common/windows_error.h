#pragma once

#include <string>

#include "common/hresult.h"

namespace sonaquill {

// "HRESULT(0x80070490)".
std::string hresult_text(HResult code);

// The Windows error text: the message with trailing white space removed, a blank and the code
// in parentheses ("Element not found. (0x80070490)"); with no message, the code alone
// ("0x80070490").
std::string windows_error_text(const WindowsError& error);

}  // namespace sonaquill
