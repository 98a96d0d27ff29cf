#include <windows.h>

#include <cstdlib>

#include "adapters/win32/platform.h"
#include "adapters/win32/system/system_opener.h"
#include "adapters/win32/window/web_window.h"
#include "app/page_assets.h"
#include "app/run.h"

// sonaquill.exe: a windowed program (no console). Everything it needs lives until the process
// ends: run() never returns.
int main() {
  // A fatal stop aborts; the C runtime must not put up a dialog of its own for that in a
  // program without a console.
  _set_error_mode(_OUT_TO_STDERR);
  static sonaquill::win32::Win32Platform ports;
  static sonaquill::Platform platform = ports.platform();
  static sonaquill::win32::WebView2Window window(GetModuleHandleW(nullptr));
  sonaquill::run(platform, window, sonaquill::page_assets(), sonaquill::win32::windows_opener(platform.processes));
}
