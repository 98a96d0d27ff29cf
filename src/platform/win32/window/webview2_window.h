#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "host/app.h"

namespace sonaquill::win32 {

// The text shown when the machine has no WebView2 runtime; the program then ends with
// kExitNoWebViewRuntime.
inline constexpr wchar_t kMissingRuntimeText[] =
    L"Sonaquill shows its window through the Microsoft Edge WebView2 Runtime, which is not installed on "
    L"this computer.\n\nInstall the WebView2 Runtime from Microsoft (it is free, and part of Windows 11), "
    L"then start Sonaquill again.";
inline constexpr int kExitNoWebViewRuntime = 2;

// The Windows window backend: one Win32 window per configured window, hosting the system's
// WebView2 runtime. It only moves messages and bytes between the page and the host.
class WebView2Window final : public WindowBackend {
 public:
  explicit WebView2Window(HINSTANCE instance);
  ~WebView2Window() override;
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  // Main thread (a single-threaded apartment, which the web view needs). Without a WebView2
  // runtime: the message box above and kExitNoWebViewRuntime, before any window or the ready
  // callback. Otherwise the windows, the ready callback, then the loop until the last window
  // has closed; 0.
  int run(const AppConfig& config, EventLoopCallbacks callbacks) override;
  // Any thread; marshalled to the window thread.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  // Any thread. Runs `task` on the window thread, in posting order; tasks posted before the loop
  // runs wait for it, and tasks posted after it ended are dropped.
  void post(std::function<void()> task);

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l);
  void run_posted_tasks();
  HWND create_main_window(const MainWindowConfig& config);

  HINSTANCE instance_;
  HICON icon_ = nullptr;
  SIZE min_track_size_{};
  int open_windows_ = 0;

  std::mutex mutex_;  // guards the three below
  HWND dispatcher_ = nullptr;  // message-only window that runs posted tasks
  bool ended_ = false;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace sonaquill::win32
