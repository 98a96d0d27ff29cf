#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "adapters/win32/platform.h"
#include "adapters/win32/system/clock.h"
#include "adapters/win32/system/instance_gate.h"
#include "adapters/win32/system/system_opener.h"
#include "adapters/win32/window/foreground.h"
#include "adapters/win32/window/web_window.h"
#include "app/page_assets.h"
#include "app/run.h"
#include "app/single_instance.h"

// sonaquill.exe: a windowed program (no console). Everything it needs lives until the process
// ends: run() never returns.
int main() {
  // A fatal stop aborts; the C runtime must not put up a dialog of its own for that in a
  // program without a console.
  _set_error_mode(_OUT_TO_STDERR);
  // First of all, before any stream or settings file: a later start hands over and ends. The
  // gate lives on: its thread shows the window whenever a later start asks.
  static sonaquill::win32::Win32InstanceGate gate;
  {
    sonaquill::win32::Win32Clock clock;
    sonaquill::InstanceDecision decision =
        sonaquill::settle_instance(gate, clock, [] { sonaquill::win32::bring_main_windows_to_front(); });
    if (!decision.note.empty()) std::fprintf(stderr, "%s\n", decision.note.c_str());
    if (decision.exit_code) return *decision.exit_code;
  }
  static sonaquill::win32::Win32Platform ports;
  static sonaquill::Platform platform = ports.platform();
  static sonaquill::win32::WebView2Window window(GetModuleHandleW(nullptr));
  sonaquill::run(platform, window, sonaquill::page_assets(), sonaquill::win32::windows_opener(platform.processes));
}
