#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "adapters/win32/window/webview2_view.h"
#include "host/app.h"
#include "host/window_core.h"

namespace sonaquill::win32 {

// The text shown when the machine has no WebView2 runtime; the program then ends with
// kExitNoWebViewRuntime.
inline constexpr wchar_t kMissingRuntimeText[] =
    L"Sonaquill shows its window through the Microsoft Edge WebView2 Runtime, which is not installed on "
    L"this computer.\n\nInstall the WebView2 Runtime from Microsoft (it is free, and part of Windows 11), "
    L"then start Sonaquill again.";
inline constexpr int kExitNoWebViewRuntime = 2;
// The runtime is there but the web view cannot be made: the reason is shown, then this code.
inline constexpr int kExitWebViewFailed = 3;

// The Windows window backend: one Win32 window per configured window, hosting the system's
// WebView2 runtime and showing the page from the configuration's asset table at
// http://sonaquill.localhost/ (or from the development server). Page messages travel over the
// web view's message channel, with the address of the document that posted them, to the host's
// window core, which decides what to do with them; the backend only moves messages and bytes.
class WebView2Window final : public WindowBackend {
 public:
  explicit WebView2Window(HINSTANCE instance);
  ~WebView2Window() override;
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  // Main thread (made a single-threaded apartment, which the web view needs). Without a
  // WebView2 runtime: the message box above and kExitNoWebViewRuntime, before any window or the
  // ready callback. Otherwise the windows, then, once every web view shows its start page, the
  // ready callback; then the loop until the last window has closed: 0. A web view that cannot
  // be made: its reason in a message box and kExitWebViewFailed, before the ready callback.
  int run(const AppConfig& config, EventLoopCallbacks callbacks) override;
  // Any thread; the window core marshals the delivery to the window thread.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  // Any thread. Runs `task` on the window thread, in posting order; tasks posted before the loop
  // runs wait for it, and tasks posted after it ended are dropped.
  void post(std::function<void()> task);

 private:
  struct Window;

  static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK dispatcher_procedure(HWND handle, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(Window& window, UINT message, WPARAM w, LPARAM l);
  void run_posted_tasks();
  bool open(const MainWindowConfig& config, const WebView2Runtime& runtime);
  void deliver(WindowCore::WindowId id, const std::string& envelope);
  void view_created(WindowCore::WindowId id, std::expected<void, std::string> created);

  HINSTANCE instance_;
  HICON icon_ = nullptr;
  std::unique_ptr<WindowCore> core_;  // made by run(), kept for emit() calls after it
  std::atomic<WindowCore*> live_core_{nullptr};
  std::vector<std::unique_ptr<Window>> windows_;

  std::mutex mutex_;           // guards the three below
  HWND dispatcher_ = nullptr;  // message-only window that runs posted tasks
  bool ended_ = false;
  std::deque<std::function<void()>> tasks_;
};

// The page-side transport of the host's init script over WebView2's message channel
// (webview2_transport.js, embedded at build time).
extern const std::string_view kWebViewTransport;

}  // namespace sonaquill::win32
