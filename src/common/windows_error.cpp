/*
 * Formats HRESULT codes and Windows errors as text. Both public functions render the code through
 * one helper that prints it as eight uppercase hex digits, and the error text puts the code in
 * parentheses after the message once trailing white space is trimmed.
 */
#include "common/windows_error.h"

#include <cstdio>
#include <string_view>

namespace sonaquill {
namespace {

std::string hex_code(HResult code) {
  // Eleven bytes fit "0x", eight hex digits and the NUL, so snprintf never truncates; for example,
  // 0x80070490.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hresult_bits(code)));
  return text;
}

// White space as the system message ends it (CR LF, blanks, tabs).
std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

std::string hresult_text(HResult code) { return "HRESULT(" + hex_code(code) + ")"; }

std::string windows_error_text(const WindowsError& error) {
  std::string_view message = trim_trailing_white_space(error.message);
  if (message.empty()) return hex_code(error.code);
  return std::string(message) + " (" + hex_code(error.code) + ")";
}

}  // namespace sonaquill
