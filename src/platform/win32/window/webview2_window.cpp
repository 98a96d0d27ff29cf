/*
 * Runs the Windows window loop. run() joins a single-threaded apartment, checks for the web view
 * runtime and registers one window class. It then creates a message-only dispatcher window and the
 * configured main windows, and pumps messages until the last main window is destroyed. All windows
 * share one window procedure, which finds this object through the pointer passed at creation.
 * post() queues tasks under the mutex and wakes the dispatcher with a private message, so tasks
 * run on the window thread.
 */
#include "platform/win32/window/webview2_window.h"

#include <objbase.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/window/webview2_runtime.h"
#include "platform/win32/window/window_icon.h"

namespace sonaquill::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"SonaquillWindow";
constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr int kIconGroup = 32512;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The outer size of a window whose client area is `width` x `height` logical pixels (the
// program declares no DPI awareness, so Windows scales logical pixels itself).
SIZE outer_size(double width, double height) {
  // The LONG cast truncates fractional sizes. AdjustWindowRectEx then grows the rectangle by the
  // frame and caption of kWindowStyle, with no menu.
  RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

WebView2Window::WebView2Window(HINSTANCE instance) : instance_(instance) {}

// The one icon serves as both the big and the small icon of every window, so it is destroyed once,
// here.
WebView2Window::~WebView2Window() {
  if (icon_ != nullptr) DestroyIcon(icon_);
}

int WebView2Window::run(const AppConfig& config, EventLoopCallbacks callbacks) {
  // The web view's objects live in this thread's single-threaded apartment.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  if (!find_webview2_runtime()) {
    MessageBoxW(nullptr, kMissingRuntimeText, L"Sonaquill", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return kExitNoWebViewRuntime;
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebView2Window::window_procedure;
  window_class.hInstance = instance_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  // A failed icon leaves the window without one; nothing is reported.
  if (auto image = load_window_icon(instance_, kIconGroup)) icon_ = icon_from_rgba(*image);

  {
    std::lock_guard lock(mutex_);
    // Created under the lock because post() reads dispatcher_ from other threads. Until it exists,
    // post() only queues, and the drain after the ready callback runs those tasks.
    dispatcher_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  }
  for (const MainWindowConfig& window : config.windows) {
    if (create_main_window(window) != nullptr) ++open_windows_;
  }
  // When no main window could be created, the loop is never entered and the ready callback is not
  // called.
  if (open_windows_ == 0) return 1;
  if (callbacks.ready) callbacks.ready();
  // Runs the tasks queued before the dispatcher existed or while the windows were being made.
  // Later tasks arrive as kRunTasksMessage.
  run_posted_tasks();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(mutex_);
    // From here on, post() drops new tasks, and the queued ones are discarded without running.
    ended_ = true;
    tasks_.clear();
  }
  return static_cast<int>(message.wParam);
}

HWND WebView2Window::create_main_window(const MainWindowConfig& config) {
  SIZE size = outer_size(config.width, config.height);
  // min_track_size_ is one value shared by all windows, and each config that sets a minimum
  // replaces it.
  if (config.min_width > 0 || config.min_height > 0) min_track_size_ = outer_size(config.min_width, config.min_height);
  DWORD style = kWindowStyle;
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  HWND window = CreateWindowExW(0, kWindowClass, to_wide(config.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                size.cx, size.cy, nullptr, nullptr, instance_, this);
  if (window == nullptr) return nullptr;
  if (icon_ != nullptr) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  if (config.visible) {
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  return window;
}

std::expected<void, std::string> WebView2Window::emit(std::string_view, std::string_view) {
  return std::unexpected(std::string("the page bridge is not connected"));
}

void WebView2Window::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  tasks_.push_back(std::move(task));
  if (dispatcher_ != nullptr) PostMessageW(dispatcher_, kRunTasksMessage, 0, 0);
}

void WebView2Window::run_posted_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      // The lock is released before the task runs, so a task may call post() itself. Whatever it
      // posts is picked up by this same loop.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK WebView2Window::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    // lpCreateParams is the `this` passed to CreateWindowExW. Messages that arrive before
    // WM_NCCREATE find no pointer and go to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->handle(window, message, w, l);
}

LRESULT WebView2Window::handle(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunTasksMessage:
      run_posted_tasks();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      // Only a minimum that was set replaces the system's minimum track size.
      if (min_track_size_.cx > 0) limits->ptMinTrackSize.x = min_track_size_.cx;
      if (min_track_size_.cy > 0) limits->ptMinTrackSize.y = min_track_size_.cy;
      return 0;
    }
    case WM_DESTROY:
      // The dispatcher's destruction is not counted. Destroying the last main window ends the
      // message loop with exit code 0.
      if (window != dispatcher_ && --open_windows_ == 0) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace sonaquill::win32
