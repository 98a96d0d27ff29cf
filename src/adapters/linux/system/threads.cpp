/*
 * Runs callables on new POSIX threads. run_with_stack blocks until the body finishes on a thread
 * with the requested stack size, and spawn_detached starts a thread without waiting for it.
 */
#include "adapters/linux/system/threads.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

namespace sonaquill {
namespace {

// Takes back ownership of the heap body that run_with_stack passed as a raw pointer, so it is
// freed when the body returns.
void* run_body(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

bool PosixThreads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // A size the system rejects, such as one below its minimum, makes the call return false without
  // running the body.
  bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  bool created = sized && pthread_create(&thread, &attributes, run_body, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  // On failure `owned` is still held here, so the body is freed at scope end; it is released only
  // once the thread exists.
  if (!created) return false;
  (void)owned.release();                // the thread owns the body now
  (void)pthread_join(thread, nullptr);  // a thread made joinable just now: nothing to report
  return true;
}

bool PosixThreads::spawn_detached(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    // The body is dropped unrun when no thread can be made.
    return false;
  }
}

}  // namespace sonaquill
