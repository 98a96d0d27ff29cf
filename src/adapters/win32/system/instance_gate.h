#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/instance_gate.h"

namespace sonaquill::win32 {

// The user's identity as text: the string form of the process token's user SID.
std::expected<std::wstring, OsError> user_sid();

// The place is a named mutex `Local\<base>-<SID>`: it exists while a process holds a handle to
// it, so it goes with its holder however the holder ends, and the SID keeps other users of
// the session apart. The channel is a message-only window of the class `<base>Gate-<SID>` on
// the holder's own thread; a later start finds it and sends it a message, having first
// allowed the holder to take the foreground.
class Win32InstanceGate final : public InstanceGate {
 public:
  explicit Win32InstanceGate(std::wstring base = L"Sonaquill");
  // Ends the window's thread and closes the mutex.
  ~Win32InstanceGate() override;
  Win32InstanceGate(const Win32InstanceGate&) = delete;
  Win32InstanceGate& operator=(const Win32InstanceGate&) = delete;

  std::expected<Claim, OsError> claim() override;
  std::expected<void, OsError> listen(std::function<void()> on_show) override;
  std::expected<void, OsError> ask_holder_to_show() override;

  // The names for this user; empty when the SID cannot be read (claim() then fails).
  const std::wstring& mutex_name() const { return mutex_name_; }
  const std::wstring& window_class() const { return window_class_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  std::expected<std::wstring, OsError> sid_;
  std::wstring mutex_name_;
  std::wstring window_class_;
  HANDLE mutex_ = nullptr;
  std::function<void()> on_show_;
  std::thread listener_;
  DWORD listener_thread_id_ = 0;
};

}  // namespace sonaquill::win32
