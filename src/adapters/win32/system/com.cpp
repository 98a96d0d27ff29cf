/*
 * Helpers for COM calls: joining the apartment, turning an HRESULT into a WindowsError with the
 * best text available, and freeing text that COM allocated.
 */
#include "adapters/win32/system/com.h"

#include <oleauto.h>

#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {
namespace {

// The description in the thread's error information, taken (and so cleared) from the thread.
std::string error_info_description() {
  IErrorInfo* raw = nullptr;
  // GetErrorInfo returns S_FALSE when the thread has no error information, and that case is
  // treated like a failure.
  if (GetErrorInfo(0, &raw) != S_OK || raw == nullptr) return {};
  ComPtr<IErrorInfo> info(raw);
  BSTR description = nullptr;
  if (FAILED(info->GetDescription(&description)) || description == nullptr) return {};
  // The length comes from the BSTR's own prefix, and the string is freed only after the copy is
  // made.
  std::string text = to_utf8_lossy(std::wstring_view(description, SysStringLen(description)));
  SysFreeString(description);
  return text;
}

}  // namespace

void join_multithreaded_apartment() { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string text = to_utf8_lossy(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return text;
}

WindowsError windows_error(HRESULT code) {
  std::string message = error_info_description();
  // The thread's own description wins. The system's message for the code is the fallback, and
  // either one may be empty.
  if (message.empty()) message = system_message(static_cast<DWORD>(code));
  return WindowsError{static_cast<HResult>(code), std::move(message)};
}

CoTaskText::~CoTaskText() { CoTaskMemFree(text_); }

}  // namespace sonaquill::win32
