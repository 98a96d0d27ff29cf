#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <string>
#include <utility>

#include "common/hresult.h"

namespace sonaquill::win32 {

// Joins the multithreaded apartment on the calling thread and ignores the result: a thread that
// is already in a single-threaded apartment (the window thread) stays there, and the objects
// used here work from either. Never left (no CoUninitialize), so it can be called before every
// operation.
void join_multithreaded_apartment();

// One COM reference, released when the holder goes. Not thread-safe itself.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* adopted) : pointer_(adopted) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter: drops the current reference first.
  T** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }

 private:
  T* pointer_ = nullptr;
};

// The error of a failed call: its HRESULT and the description the call left in the thread's
// error information, else the system's message for the code. Call it right after the failing
// call, on the same thread (it takes the thread's error information).
WindowsError windows_error(HRESULT code);

// A call that succeeded but handed back no object.
inline WindowsError null_interface_error() { return WindowsError{0, {}}; }

// The system's message for a Win32 error code or an HRESULT, as FormatMessageW gives it
// (may end in CR LF); empty when the system has none.
std::string system_message(DWORD code);

// Frees a text that COM allocated (CoTaskMemFree) when the holder goes.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText();
  wchar_t** put() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace sonaquill::win32
