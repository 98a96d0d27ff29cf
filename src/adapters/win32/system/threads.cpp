/*
 * Starts Win32 threads for a callable. start_thread moves the body to the heap and passes it to
 * run_body on the new thread, which owns it and destroys it after running it. run_with_stack
 * blocks until that thread ends, while spawn_detached lets it run on.
 */
#include "adapters/win32/system/threads.h"

#include <windows.h>

#include <memory>

namespace sonaquill::win32 {
namespace {

// Instantiated once per body type (std::function or std::move_only_function), so the void pointer
// is cast back to the type it was made from.
template <class Body>
DWORD WINAPI run_body(void* argument) {
  std::unique_ptr<Body> body(static_cast<Body*>(argument));
  (*body)();
  return 0;
}

// The new thread owns the body; when the thread cannot be created the body is destroyed here,
// never run.
template <class Body>
HANDLE start_thread(std::size_t stack_bytes, Body body) {
  auto owned = std::make_unique<Body>(std::move(body));
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, &run_body<Body>, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // Ownership passes to the thread only once the thread exists. On failure the unique_ptr still
  // frees the body.
  if (thread != nullptr) owned.release();
  return thread;
}

}  // namespace

bool Win32Threads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  HANDLE thread = start_thread(stack_bytes, std::move(body));
  if (thread == nullptr) return false;
  // Waiting makes the call synchronous: the body has finished by the time true is returned.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

bool Win32Threads::spawn_detached(std::move_only_function<void()> body) {
  HANDLE thread = start_thread(kDefaultThreadStackBytes, std::move(body));
  if (thread == nullptr) return false;
  // Closing the handle does not stop the thread; it only gives up this process's reference to it.
  CloseHandle(thread);
  return true;
}

}  // namespace sonaquill::win32
