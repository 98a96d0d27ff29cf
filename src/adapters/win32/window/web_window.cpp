/*
 * Hosts each configured window as a Win32 window with a WebView2 view, all on one thread. run()
 * initializes COM, checks for the runtime, builds the WindowCore with callbacks back into this
 * class, registers the window and dispatcher classes, opens the start windows and pumps messages
 * until WM_QUIT. Each native window finds its Window record through GWLP_USERDATA, which is set in
 * WM_NCCREATE, and its messages go to handle(). Work from other threads waits in tasks_ under
 * mutex_. A message to the message-only dispatcher window makes the window thread run it.
 */
#include "adapters/win32/window/web_window.h"

#include <objbase.h>

#include <optional>

#include "adapters/win32/system/known_folders.h"
#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/window/webview2_runtime.h"
#include "adapters/win32/window/window_icon.h"
#include "host/init_script.h"

namespace sonaquill::win32 {
namespace {

// foreground.cpp finds the main windows by this class name, so the two strings must stay equal.
constexpr wchar_t kWindowClass[] = L"SonaquillWindow";
constexpr wchar_t kDispatcherClass[] = L"SonaquillDispatcher";
// Taken from the WM_APP range, which the system does not use for its own messages.
constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr int kIconGroup = 32512;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The outer size of a window whose client area is `width` x `height` logical pixels (the
// program declares no DPI awareness, so Windows scales logical pixels itself).
SIZE outer_size(double width, double height, DWORD style) {
  // The rect starts at the origin, so right minus left is the outer width. Fractions are cut off,
  // so 800.7 becomes 800.
  RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  // FALSE: the windows have no menu bar that would add height.
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// One configured window and the web view in it; lives as long as the backend.
struct WebView2Window::Window {
  WebView2Window* owner = nullptr;
  // Stays empty until window_opened, so a window destroyed before that is never reported as
  // closed.
  std::optional<WindowCore::WindowId> id;  // once the native window exists
  // Set in WM_NCCREATE, before CreateWindowExW returns, so open() can use it right after creation.
  HWND handle = nullptr;
  // Outer sizes; a zero component leaves the system's limit in place (see WM_GETMINMAXINFO).
  SIZE min_track{};
  SIZE max_track{};
  std::unique_ptr<WebView2View> view;
};

WebView2Window::WebView2Window(HINSTANCE instance) : instance_(instance) {}

WebView2Window::~WebView2Window() {
  // The views go first, while the icon they may still show exists.
  windows_.clear();
  if (icon_ != nullptr) DestroyIcon(icon_);
}

int WebView2Window::run(const AppConfig& config, EventLoopCallbacks callbacks) {
  // The web view's objects live in this thread's single-threaded apartment.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  // Checked before any window, class or core exists, so the missing-runtime path creates nothing.
  auto runtime = find_webview2_runtime();
  if (!runtime) {
    MessageBoxW(nullptr, kMissingRuntimeText, L"Sonaquill", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return kExitNoWebViewRuntime;
  }

  WindowCore::Backend backend;
  // The core uses post to get work onto this thread from any other thread.
  backend.post = [this](std::function<void()> task) { post(std::move(task)); };
  backend.deliver = [this](WindowCore::WindowId id, const std::string& envelope) { deliver(id, envelope); };
  // WM_QUIT carries the code; GetMessageW then returns 0 and the loop below ends.
  backend.quit = [](int code) { PostQuitMessage(code); };
  core_ = std::make_unique<WindowCore>(config, kWebViewOrigin, std::move(callbacks), std::move(backend));
  // Published only after the core is fully built, so emit() on another thread never sees a
  // half-made core.
  live_core_.store(core_.get());

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebView2Window::window_procedure;
  window_class.hInstance = instance_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  // Both classes are registered before any CreateWindowExW call that names them.
  RegisterClassExW(&window_class);
  WNDCLASSEXW dispatcher_class{};
  dispatcher_class.cbSize = sizeof dispatcher_class;
  dispatcher_class.lpfnWndProc = &WebView2Window::dispatcher_procedure;
  dispatcher_class.hInstance = instance_;
  dispatcher_class.lpszClassName = kDispatcherClass;
  RegisterClassExW(&dispatcher_class);

  // A failed icon leaves the windows without one; nothing is reported.
  if (auto image = load_window_icon(instance_, kIconGroup)) icon_ = icon_from_rgba(*image);

  {
    std::lock_guard lock(mutex_);
    // Made under the lock because post() reads dispatcher_ from other threads. Tasks queued before
    // this point got no message and wait in tasks_.
    dispatcher_ = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  }
  for (const MainWindowConfig& window : config.windows) {
    // The first window that fails asks the core to end with kExitWebViewFailed, and the windows
    // after it are not opened.
    if (window.create_at_start && !open(window, *runtime)) {
      core_->quit(kExitWebViewFailed);
      break;
    }
  }
  core_->start();

  MSG message{};
  BOOL got;
  // GetMessageW returns 0 for WM_QUIT and -1 on failure, so both values end the loop.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(mutex_);
    // From here post() drops new tasks, and the queued ones are discarded without running.
    ended_ = true;
    tasks_.clear();
  }
  // A loop that ended through a GetMessageW failure exits with 1 instead of the core's code.
  return got == 0 ? core_->exit_code() : 1;
}

bool WebView2Window::open(const MainWindowConfig& config, const WebView2Runtime& runtime) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  // Undecorated windows keep WS_THICKFRAME so they can still be resized by their border.
  DWORD style = config.decorated ? kWindowStyle : WS_POPUP | WS_THICKFRAME;
  // Example: decorated and not resizable leaves WS_OVERLAPPEDWINDOW without the sizing border and
  // the maximize button.
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  DWORD extended = config.always_on_top ? WS_EX_TOPMOST : 0;
  // A tool window gets no taskbar button.
  if (config.skip_taskbar) extended |= WS_EX_TOOLWINDOW;
  SIZE size = outer_size(config.width, config.height, style);
  if (config.min_width > 0 || config.min_height > 0)
    window->min_track = outer_size(config.min_width, config.min_height, style);
  if (config.max_width > 0 || config.max_height > 0)
    window->max_track = outer_size(config.max_width, config.max_height, style);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // Centered on the primary screen. Example: a 1920-pixel-wide screen and a 1000-pixel-wide window
  // give x = 460.
  if (config.center) {
    x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  }
  // window.get() becomes lpCreateParams, which window_procedure reads in WM_NCCREATE.
  HWND created = CreateWindowExW(extended, kWindowClass, to_wide(config.title).c_str(), style, x, y, size.cx, size.cy,
                                 nullptr, nullptr, instance_, window.get());
  if (created == nullptr) return false;
  // The id exists only after creation, so messages sent during CreateWindowExW reach handle() with
  // window.id empty.
  const WindowCore::WindowId id = core_->window_opened(config);
  window->id = id;
  if (icon_ != nullptr) {
    // The same icon is set for both sizes, and Windows scales it for each.
    SendMessageW(window->handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window->handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }

  // Kept because the unique_ptr moves into windows_ before the view is created.
  Window* raw = window.get();
  window->view = std::make_unique<WebView2View>(
      window->handle, *core_, id,
      [this, id](std::expected<void, std::string> created) { view_created(id, std::move(created)); });

  // The web view's data (cache, local storage) in the user's local application data.
  std::filesystem::path data_folder = Win32KnownFolders().known_folder(KnownFolder::LocalAppData).value_or(".");
  data_folder /= to_wide(core_->data_folder_name());

  // The window is shown before its view has finished starting.
  if (config.visible) {
    ShowWindow(window->handle, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window->handle);
  }
  // Joins windows_ before the view starts, so deliver() can reach it by id.
  windows_.push_back(std::move(window));
  // The return value only says whether creation could start; the outcome arrives later in
  // view_created.
  return raw->view->create(runtime, data_folder, init_script(kWebViewTransport), core_->start_url(config));
}

void WebView2Window::view_created(WindowCore::WindowId id, std::expected<void, std::string> created) {
  if (!created) {
    // The reason comes from the view and is shown as it was given.
    std::wstring text = L"Sonaquill cannot show its window: " + to_wide(created.error()) + L".";
    MessageBoxW(nullptr, text.c_str(), L"Sonaquill", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    core_->quit(kExitWebViewFailed);
    return;
  }
  core_->view_ready(id);
  // Runs tasks that were queued while no dispatcher existed or before this view was ready.
  run_posted_tasks();
}

void WebView2Window::deliver(WindowCore::WindowId id, const std::string& envelope) {
  for (auto& window : windows_) {
    // A closed window has no view, so deliveries addressed to it are dropped.
    if (window->id == id && window->view) window->view->post_message(envelope);
  }
}

std::expected<void, std::string> WebView2Window::emit(std::string_view event, std::string_view payload_json) {
  // Before the loop runs there is no page to listen yet; the event has no one to reach.
  if (WindowCore* core = live_core_.load()) core->emit(event, payload_json);
  return {};
}

void WebView2Window::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock that run() uses to set ended_, so no task is queued after the
  // queue was cleared.
  if (ended_) return;
  tasks_.push_back(std::move(task));
  // One message per task. run_posted_tasks empties the whole queue, so a later message may find it
  // empty.
  if (dispatcher_ != nullptr) PostMessageW(dispatcher_, kRunTasksMessage, 0, 0);
}

void WebView2Window::run_posted_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK WebView2Window::window_procedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
  // WM_NCCREATE is the first message that carries the creation parameter. Messages before it find
  // no record and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    window->handle = handle;
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(handle, message, w, l);
  return window->owner->handle(*window, message, w, l);
}

LRESULT CALLBACK WebView2Window::dispatcher_procedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(handle, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  // Other messages, and any that arrive before the owner is stored, go to the default procedure.
  if (message == kRunTasksMessage && self != nullptr) {
    self->run_posted_tasks();
    return 0;
  }
  return DefWindowProcW(handle, message, w, l);
}

LRESULT WebView2Window::handle(Window& window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      // The view follows the client area, and returning 0 skips default handling.
      if (window.view) window.view->resize();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // break rather than return, so the default move handling still runs.
      if (window.view) window.view->parent_moved();
      break;
    case WM_ACTIVATE:
      // On activation the keyboard focus goes into the web view, not the empty host window.
      if (LOWORD(w) != WA_INACTIVE && window.view) window.view->take_focus();
      break;
    case WM_SETFOCUS:
      if (window.view) window.view->take_focus();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      // Only positive values override the limits, so an unset limit keeps the system's value.
      if (window.min_track.cx > 0) limits->ptMinTrackSize.x = window.min_track.cx;
      if (window.min_track.cy > 0) limits->ptMinTrackSize.y = window.min_track.cy;
      if (window.max_track.cx > 0) limits->ptMaxTrackSize.x = window.max_track.cx;
      if (window.max_track.cy > 0) limits->ptMaxTrackSize.y = window.max_track.cy;
      return 0;
    }
    case WM_DESTROY:
      // The view is released before the core hears of the close, so no delivery reaches a dying
      // view.
      window.view.reset();
      if (window.id) core_->window_closed(*window.id);
      return 0;
    default: break;
  }
  return DefWindowProcW(window.handle, message, w, l);
}

}  // namespace sonaquill::win32
