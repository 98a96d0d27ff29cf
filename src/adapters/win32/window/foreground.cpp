#include "adapters/win32/window/foreground.h"

#include <windows.h>

#include <cwchar>

namespace sonaquill::win32 {
namespace {

// The class web_window.cpp registers for the main windows.
constexpr wchar_t kMainWindowClass[] = L"SonaquillWindow";

BOOL CALLBACK bring_forward(HWND window, LPARAM) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[64] = {};
  if (process != GetCurrentProcessId() || GetClassNameW(window, name, 64) == 0 ||
      std::wcscmp(name, kMainWindowClass) != 0) {
    return TRUE;
  }
  // The asynchronous form: the UI thread may be busy, and the caller must not wait for it.
  ShowWindowAsync(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  return TRUE;
}

}  // namespace

void bring_main_windows_to_front() { EnumWindows(&bring_forward, 0); }

}  // namespace sonaquill::win32
