#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "adapters/win32/window/webview2_api.h"

namespace sonaquill::win32::webview2 {

// A completion or event handler the runtime calls: a COM object answering IUnknown and its own
// interface, whose one method after IUnknown's runs `body`. The runtime calls it on the window
// thread; the count is atomic all the same, as the runtime may release it from elsewhere.
template <class... Args>
struct Handler {
  using Body = std::function<HRESULT(Args...)>;

  struct Functions : UnknownSlots<Handler> {
    HRESULT(STDMETHODCALLTYPE* invoke)(Handler*, Args...);
  };

  // Laid out as COM expects: the table of functions first.
  const Functions* functions;
  std::atomic<ULONG> references{1};
  IID id;
  Body body;

  // A new handler with one reference, owned by the caller.
  static IUnknown* create(const IID& id, Body body) {
    auto* handler = new Handler{&kFunctions, {}, id, std::move(body)};
    handler->references = 1;
    return reinterpret_cast<IUnknown*>(handler);
  }

 private:
  static HRESULT STDMETHODCALLTYPE query_interface(Handler* self, const IID* id, void** result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (id == nullptr) return E_POINTER;
    if (!IsEqualIID(*id, IID_IUnknown) && !IsEqualIID(*id, self->id)) return E_NOINTERFACE;
    self->references.fetch_add(1);
    *result = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Handler* self) { return self->references.fetch_add(1) + 1; }
  static ULONG STDMETHODCALLTYPE release(Handler* self) {
    ULONG count = self->references.fetch_sub(1) - 1;
    if (count == 0) delete self;
    return count;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Handler* self, Args... args) {
    // Nothing may escape onto the runtime's call stack.
    try {
      return self->body(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  static constexpr Functions kFunctions = {{query_interface, add_ref, release}, invoke};
};

// Registers a handler through `add` (an add_... slot) and drops the caller's reference: the
// web view keeps its own for as long as it lives.
template <class Object, class... Args>
HRESULT add_handler(Object* object, HRESULT(STDMETHODCALLTYPE* add)(Object*, IUnknown*, EventToken*), const IID& id,
                    typename Handler<Args...>::Body body) {
  IUnknown* handler = Handler<Args...>::create(id, std::move(body));
  EventToken token{};
  HRESULT result = add(object, handler, &token);
  handler->Release();
  return result;
}

}  // namespace sonaquill::win32::webview2
