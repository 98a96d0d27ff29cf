/*
 * Keeps one running instance per user. claim creates the per-user named mutex, and listen starts a
 * thread that owns a message-only window and runs its message loop. A later process calls
 * ask_holder_to_show to send that window kShowMessage. claim must succeed before listen, and the
 * destructor stops the listener thread before it closes the mutex.
 */
#include "adapters/win32/system/instance_gate.h"

#include <sddl.h>

#include <future>
#include <memory>
#include <utility>

#include "adapters/win32/system/file_system.h"

namespace sonaquill::win32 {
namespace {

// Sent by a later start; the holder answers kShown once `on_show` has run.
constexpr UINT kShowMessage = WM_APP + 0x51;
// A distinct answer lets the sender tell the gate's window apart from a window that merely
// returned a default result.
constexpr LRESULT kShown = 0x5157;
constexpr UINT kAnswerTimeoutMs = 2000;

}  // namespace

std::expected<std::wstring, OsError> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(last_os_error());
  DWORD size = 0;
  // The first call only learns the size the token information needs, so its failure is expected.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    OsError error = last_os_error();
    CloseHandle(token);
    return std::unexpected(error);
  }
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return std::unexpected(last_os_error());
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

Win32InstanceGate::Win32InstanceGate(std::wstring base) : sid_(user_sid()) {
  if (sid_) {
    mutex_name_ = L"Local\\" + base + L"-" + *sid_;
    window_class_ = base + L"Gate-" + *sid_;
  }
}

Win32InstanceGate::~Win32InstanceGate() {
  if (listener_.joinable()) {
    PostThreadMessageW(listener_thread_id_, WM_QUIT, 0, 0);
    listener_.join();
  }
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

std::expected<InstanceGate::Claim, OsError> Win32InstanceGate::claim() {
  if (!sid_) return std::unexpected(sid_.error());
  if (mutex_ != nullptr) return Claim::held;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
  // Read at once, because CreateMutexW still sets ERROR_ALREADY_EXISTS on success when it opened
  // an existing mutex.
  DWORD error = GetLastError();
  // Access denied: another user made an object of this user's name; nobody of ours answers
  // behind it, so it is a failure, not a holder.
  if (mutex == nullptr) return std::unexpected(os_error(error));
  if (error == ERROR_ALREADY_EXISTS) {
    // Keeping the handle would keep the place alive after its holder has gone.
    CloseHandle(mutex);
    return Claim::taken;
  }
  mutex_ = mutex;
  return Claim::held;
}

std::expected<void, OsError> Win32InstanceGate::listen(std::function<void()> on_show) {
  // listen needs a held claim and no running listener; otherwise it fails with
  // ERROR_INVALID_STATE.
  if (mutex_ == nullptr || listener_.joinable()) return std::unexpected(os_error(ERROR_INVALID_STATE));
  on_show_ = std::move(on_show);
  std::promise<std::expected<void, OsError>> ready;
  auto made = ready.get_future();
  // The window is made on this thread because its messages reach only the message loop of the
  // thread that created it.
  listener_ = std::thread([this, ready = std::move(ready)]() mutable {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32InstanceGate::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_.c_str();
    // A class already registered in this process is reused rather than treated as a failure.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.set_value(std::unexpected(last_os_error()));
      return;
    }
    HWND window = CreateWindowExW(0, window_class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (window == nullptr) {
      ready.set_value(std::unexpected(last_os_error()));
      return;
    }
    // Stored before the promise is fulfilled, so the destructor can post WM_QUIT to this thread
    // once listen has returned.
    listener_thread_id_ = GetCurrentThreadId();
    ready.set_value({});
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    DestroyWindow(window);
    UnregisterClassW(window_class_.c_str(), instance);
  });
  // Blocks until the window exists or setup has failed. On failure the thread has already
  // returned, so it is joined here.
  auto result = made.get();
  if (!result) listener_.join();
  return result;
}

LRESULT CALLBACK Win32InstanceGate::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // The gate pointer passed to CreateWindowExW is kept in the window's user data. Messages that
  // arrive before WM_NCCREATE see null and go to the default procedure.
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  }
  auto* gate = reinterpret_cast<Win32InstanceGate*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kShowMessage && gate != nullptr) {
    // on_show_ runs on the listener thread, not on the thread that called listen.
    gate->on_show_();
    return kShown;
  }
  return DefWindowProcW(window, message, w, l);
}

std::expected<void, OsError> Win32InstanceGate::ask_holder_to_show() {
  if (!sid_) return std::unexpected(sid_.error());
  HWND holder = FindWindowExW(HWND_MESSAGE, nullptr, window_class_.c_str(), nullptr);
  if (holder == nullptr) return std::unexpected(os_error(ERROR_FILE_NOT_FOUND));
  DWORD process = 0;
  GetWindowThreadProcessId(holder, &process);
  // Only the start the user just made may hand the foreground on; failing that, the holder's
  // window flashes in the taskbar instead of coming to the front.
  (void)AllowSetForegroundWindow(process);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(holder, kShowMessage, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &answer)) {
    DWORD error = GetLastError();
    // A failure that left no error code is reported as a timeout.
    return std::unexpected(os_error(error == 0 ? ERROR_TIMEOUT : error));
  }
  if (answer != static_cast<DWORD_PTR>(kShown)) return std::unexpected(os_error(ERROR_INVALID_DATA));
  return {};
}

}  // namespace sonaquill::win32
