#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace sonaquill {

// A Windows status code. Negative values are failures; 0 is S_OK.
using HResult = std::int32_t;

// An HRESULT from its 32-bit pattern as Windows documents it (0x80070490).
constexpr HResult hresult(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr std::uint32_t hresult_bits(HResult code) { return static_cast<std::uint32_t>(code); }
constexpr bool hresult_failed(HResult code) { return code < 0; }

inline constexpr HResult kSOk = 0;
inline constexpr HResult kENotFound = hresult(0x80070490);  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
inline constexpr HResult kEFail = hresult(0x80004005);

// A failed Windows call as the platform saw it: its HRESULT and the raw text Windows gives for
// it (the thread's error-information description, else the system message; may be empty and
// may end in white space). A call that succeeded but handed back a null interface is a failure
// with code 0 and no text.
struct WindowsError {
  HResult code = kEFail;
  std::string message;

  friend bool operator==(const WindowsError&, const WindowsError&) = default;
};

template <class T>
using WinResult = std::expected<T, WindowsError>;

}  // namespace sonaquill
