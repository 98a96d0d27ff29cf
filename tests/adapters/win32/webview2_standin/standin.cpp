// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll), so that the
// real sonaquill.exe runs its window under wine. It shows no page and runs no script: a test
// plays the page and the user through a script, and reads what the window did in a log.
//
// SONAQUILL_WEBVIEW2_SCRIPT names the script, one step a line ('#' starts a comment):
//   hold environment|controller      that creation completes only at "complete ..." (first lines)
//   delay environment|controller MS  that creation completes MS milliseconds after it was asked
//   complete environment|controller  a held creation completes now (queued behind the window's
//                                    messages, as the runtime's completions are)
//   wait MS                          the next steps run MS milliseconds later
//   wait_for TEXT                    the next steps run once a log line contains TEXT (10 s at most)
//   repeat_until "TEXT" MS STEP      runs STEP every MS milliseconds until a log line contains TEXT
//                                    (10 s at most), then goes on
//   navigate URI                     the page goes to URI: NavigationStarting, then unless
//                                    cancelled the document's request and ContentLoading
//   navigation_start URI             only NavigationStarting; navigation_commit finishes it
//   navigation_commit                the pending navigation's new document starts (ContentLoading)
//   message SOURCE TEXT              the document at SOURCE ("-": the current one) posts TEXT
//   request URI FILE                 a GET of URI; the response's body is written to FILE
//   new_window URI                   the page asks for a new window showing URI
//   wine_default_output NAME...      the user makes wine's output NAME the default (the next
//                                    name of the list at each run)
//   move                             the user moves the window
//   focus                            the window loses the keyboard focus and gets it back
//   close                            the user closes the program's windows
// Steps run one after the other on the window thread; only wait and wait_for let the window's
// messages (posted replies, completions) run in between.
//
// SONAQUILL_WEBVIEW2_LOG names the log: a line for each thing the window did or was told.
// A call on a web view whose window is gone, or that was closed, logs "after close: ...".

#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapters/win32/window/webview2_api.h"

namespace wv = sonaquill::win32::webview2;

namespace {

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A copy the receiver frees with CoTaskMemFree, as the runtime hands out texts.
wchar_t* hand_out(const std::string& text) {
  std::wstring converted = wide(text);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((converted.size() + 1) * sizeof(wchar_t)));
  std::copy(converted.c_str(), converted.c_str() + converted.size() + 1, copy);
  return copy;
}

std::vector<std::string> log_lines;

// Each line goes to the file at once: the program may end (or crash) at any moment.
void log(const std::string& line) {
  log_lines.push_back(line);
  static const std::string path = variable("SONAQUILL_WEBVIEW2_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

// Calls Invoke, the first slot after IUnknown's, of a handler the window gave.
template <class... Args>
HRESULT invoke(IUnknown* handler, Args... args) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
  void** table = *reinterpret_cast<void***>(handler);
  return reinterpret_cast<Invoke>(table[3])(handler, args...);
}

// A reference-counted object whose first member is the table of one interface (no virtual
// functions: they would put a table of their own first).
template <class Self, class Interface, class Functions>
struct Counted : Interface {
  explicit Counted(const Functions* table) : Interface{table} {}
  std::atomic<ULONG> references{1};

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, const IID*, void** result) {
    *result = self;
    add_ref(self);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
    return static_cast<Counted*>(self)->references.fetch_add(1) + 1;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    auto* counted = static_cast<Self*>(static_cast<Counted*>(self));
    ULONG left = counted->references.fetch_sub(1) - 1;
    if (left == 0) delete counted;
    return left;
  }
  static constexpr wv::UnknownSlots<Interface> kUnknown = {query_interface, add_ref, release};
};

// The event arguments live on the stand-in's stack for one handler call.
template <class Interface>
constexpr wv::UnknownSlots<Interface> kOnStack = {
    [](Interface* self, const IID*, void** result) -> HRESULT {
      *result = self;
      return S_OK;
    },
    [](Interface*) -> ULONG { return 1; },
    [](Interface*) -> ULONG { return 1; },
};

struct Response : Counted<Response, wv::WebResourceResponse, wv::UnknownSlots<wv::WebResourceResponse>> {
  Response() : Counted(&kUnknown) {}
  int status = 0;
  std::string body;
};

struct View;

struct State {
  std::deque<std::string> steps;
  bool hold_environment = false;
  bool hold_controller = false;
  UINT environment_delay = 0;
  UINT controller_delay = 0;
  HWND runner = nullptr;
  IUnknown* environment_done = nullptr;  // pending creations: the window's handler, one reference
  IUnknown* controller_done = nullptr;
  HWND parent = nullptr;
  View* view = nullptr;  // one reference, once made
  std::optional<std::string> waiting_for;
  DWORD waiting_since = 0;
  std::deque<std::string> navigations;  // asked by the window, started from the loop
  std::string repeat;                   // the step repeat_until runs again while it waits
  DWORD repeat_period = 0;
  DWORD repeated_at = 0;
};
State state;

constexpr UINT kRunSteps = WM_APP + 1;
constexpr UINT kCompleteEnvironment = WM_APP + 2;
constexpr UINT kCompleteController = WM_APP + 3;
constexpr UINT kStartNavigation = WM_APP + 4;
constexpr UINT_PTR kStepTimer = 1;
constexpr UINT_PTR kEnvironmentTimer = 2;
constexpr UINT_PTR kControllerTimer = 3;

struct Environment;
Environment* environment_object = nullptr;

struct View : Counted<View, wv::WebView, wv::WebViewFunctions> {
  View();
  bool closed = false;
  std::vector<IUnknown*> starting, loading, messages, resources, new_windows;  // one reference each
  std::string filter;  // the resource filter, without its trailing '*'
  std::string source;  // the current document's address
  std::optional<std::string> pending;
  int document = 0;

  // Whether the window may still use this view; logs the call otherwise.
  bool usable(const char* call) {
    if (closed || !IsWindow(state.parent)) {
      log(std::string("after close: ") + call);
      return false;
    }
    return true;
  }

  static HRESULT add(std::vector<IUnknown*>& list, const char* call, IUnknown* handler, wv::EventToken* token) {
    if (!state.view->usable(call)) return E_FAIL;
    handler->AddRef();
    list.push_back(handler);
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }

  static const wv::WebViewFunctions kFunctions;
};

struct Controller : Counted<Controller, wv::Controller, wv::ControllerFunctions> {
  Controller() : Counted(&kFunctions) {}

  static View* view() { return state.view; }
  static const wv::ControllerFunctions kFunctions;
};

struct NavigationArgs : wv::NavigationStartingArgs {
  explicit NavigationArgs(std::string uri) : NavigationStartingArgs{&kFunctions}, uri(std::move(uri)) {}
  std::string uri;
  bool cancel = false;
  static constexpr wv::NavigationStartingArgsFunctions kFunctions = {
      kOnStack<wv::NavigationStartingArgs>,
      [](wv::NavigationStartingArgs* self, wchar_t** uri) -> HRESULT {
        *uri = hand_out(static_cast<NavigationArgs*>(self)->uri);
        return S_OK;
      },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](wv::NavigationStartingArgs* self, BOOL cancel) -> HRESULT {
        static_cast<NavigationArgs*>(self)->cancel = cancel != FALSE;
        return S_OK;
      },
      nullptr,
  };
};

struct LoadingArgs : wv::ContentLoadingArgs {
  LoadingArgs() : ContentLoadingArgs{&kFunctions} {}
  static constexpr wv::ContentLoadingArgsFunctions kFunctions = {kOnStack<wv::ContentLoadingArgs>, nullptr, nullptr};
};

struct MessageArgs : wv::WebMessageReceivedArgs {
  MessageArgs(std::string source, std::string text)
      : WebMessageReceivedArgs{&kFunctions}, source(std::move(source)), text(std::move(text)) {}
  std::string source;
  std::string text;
  static constexpr wv::WebMessageReceivedArgsFunctions kFunctions = {
      kOnStack<wv::WebMessageReceivedArgs>,
      [](wv::WebMessageReceivedArgs* self, wchar_t** source) -> HRESULT {
        *source = hand_out(static_cast<MessageArgs*>(self)->source);
        return S_OK;
      },
      nullptr,
      [](wv::WebMessageReceivedArgs* self, wchar_t** text) -> HRESULT {
        *text = hand_out(static_cast<MessageArgs*>(self)->text);
        return S_OK;
      },
  };
};

struct Request : wv::WebResourceRequest {
  explicit Request(std::string uri) : WebResourceRequest{&kFunctions}, uri(std::move(uri)) {}
  std::string uri;
  static constexpr wv::WebResourceRequestFunctions kFunctions = {
      kOnStack<wv::WebResourceRequest>,
      [](wv::WebResourceRequest* self, wchar_t** uri) -> HRESULT {
        *uri = hand_out(static_cast<Request*>(self)->uri);
        return S_OK;
      },
      nullptr,
      [](wv::WebResourceRequest*, wchar_t** method) -> HRESULT {
        *method = hand_out("GET");
        return S_OK;
      },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
};

struct RequestArgs : wv::WebResourceRequestedArgs {
  explicit RequestArgs(std::string uri) : WebResourceRequestedArgs{&kFunctions}, request(std::move(uri)) {}
  ~RequestArgs() {
    if (response != nullptr) response->release(response);
  }
  Request request;
  Response* response = nullptr;
  static constexpr wv::WebResourceRequestedArgsFunctions kFunctions = {
      kOnStack<wv::WebResourceRequestedArgs>,
      [](wv::WebResourceRequestedArgs* self, wv::WebResourceRequest** request) -> HRESULT {
        *request = &static_cast<RequestArgs*>(self)->request;
        return S_OK;
      },
      nullptr,
      [](wv::WebResourceRequestedArgs* self, wv::WebResourceResponse* response) -> HRESULT {
        auto* args = static_cast<RequestArgs*>(self);
        if (args->response != nullptr) args->response->release(args->response);
        args->response = static_cast<Response*>(response);
        Response::add_ref(response);
        return S_OK;
      },
      nullptr,
      nullptr,
  };
};

struct NewWindowArgs : wv::NewWindowRequestedArgs {
  explicit NewWindowArgs(std::string uri) : NewWindowRequestedArgs{&kFunctions}, uri(std::move(uri)) {}
  std::string uri;
  bool handled = false;
  static constexpr wv::NewWindowRequestedArgsFunctions kFunctions = {
      kOnStack<wv::NewWindowRequestedArgs>,
      [](wv::NewWindowRequestedArgs* self, wchar_t** uri) -> HRESULT {
        *uri = hand_out(static_cast<NewWindowArgs*>(self)->uri);
        return S_OK;
      },
      nullptr,
      nullptr,
      [](wv::NewWindowRequestedArgs* self, BOOL handled) -> HRESULT {
        static_cast<NewWindowArgs*>(self)->handled = handled != FALSE;
        return S_OK;
      },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
};

// --- What the page and the user do ---

// The status the window gave for `uri`, and its body; nullopt when it left the request to the
// runtime (a real one would fetch it from the network).
std::optional<Response*> request(const std::string& uri) {
  View* view = state.view;
  if (view->filter.empty() || uri.rfind(view->filter, 0) != 0) return std::nullopt;
  RequestArgs args(uri);
  for (IUnknown* handler : std::vector(view->resources)) invoke(handler, static_cast<wv::WebView*>(view), &args);
  Response* response = args.response;
  if (response != nullptr) Response::add_ref(response);
  return response;
}

void commit_navigation() {
  View* view = state.view;
  if (!view->pending) return;
  view->source = *std::exchange(view->pending, std::nullopt);
  ++view->document;
  log("document " + std::to_string(view->document) + " " + view->source);
  LoadingArgs args;
  for (IUnknown* handler : std::vector(view->loading)) invoke(handler, static_cast<wv::WebView*>(view), &args);
}

void start_navigation(const std::string& uri) {
  View* view = state.view;
  NavigationArgs args(uri);
  for (IUnknown* handler : std::vector(view->starting)) invoke(handler, static_cast<wv::WebView*>(view), &args);
  log("navigation " + uri + (args.cancel ? " cancelled" : " allowed"));
  if (!args.cancel) view->pending = uri;
}

void navigate(const std::string& uri) {
  start_navigation(uri);
  if (!state.view->pending) return;
  if (auto response = request(uri)) {
    log("document request " + uri + " status " + std::to_string(response.value() ? response.value()->status : 0));
    if (*response != nullptr) Response::release(*response);
  }
  commit_navigation();
}

BOOL CALLBACK close_window(HWND window, LPARAM) {
  if (window != state.runner && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void run_steps();

void wait(UINT ms) { SetTimer(state.runner, kStepTimer, ms, nullptr); }

// Runs one step; false when the next must wait.
bool run_step(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words >> std::ws, rest);
  View* view = state.view;
  auto needs_view = [&] {
    if (view == nullptr) log("no web view for: " + line);
    return view != nullptr;
  };

  if (verb == "wait") {
    wait(static_cast<UINT>(std::stoul(rest)));
    return false;
  }
  if (verb == "wait_for") {
    state.waiting_for = rest;
    state.waiting_since = GetTickCount();
    wait(10);
    return false;
  }
  if (verb == "repeat_until") {
    std::string text;
    words.clear();
    words.str(rest);
    words >> std::quoted(text) >> state.repeat_period;
    std::getline(words >> std::ws, state.repeat);
    state.repeated_at = GetTickCount();
    run_step(state.repeat);
    state.waiting_for = text;
    state.waiting_since = GetTickCount();
    wait(10);
    return false;
  }
  if (verb == "complete") {
    PostMessageW(state.runner, rest == "environment" ? kCompleteEnvironment : kCompleteController, 0, 0);
  } else if (verb == "close") {
    log("closing");
    EnumThreadWindows(GetCurrentThreadId(), close_window, 0);
  } else if (verb == "navigate" && needs_view()) {
    navigate(rest);
  } else if (verb == "navigation_start" && needs_view()) {
    start_navigation(rest);
  } else if (verb == "navigation_commit" && needs_view()) {
    commit_navigation();
  } else if (verb == "message" && needs_view()) {
    std::string source = rest.substr(0, rest.find(' '));
    std::string text = rest.substr(source.size() + 1);
    MessageArgs args(source == "-" ? view->source : source, text);
    for (IUnknown* handler : std::vector(view->messages)) invoke(handler, static_cast<wv::WebView*>(view), &args);
  } else if (verb == "request" && needs_view()) {
    std::string uri = rest.substr(0, rest.find(' '));
    std::string file = rest.substr(uri.size() + 1);
    auto response = request(uri);
    if (!response || *response == nullptr) {
      log("request " + uri + (response ? " unanswered" : " left to the runtime"));
    } else {
      log("request " + uri + " status " + std::to_string((*response)->status) + " bytes " +
          std::to_string((*response)->body.size()));
      std::ofstream(std::filesystem::path(wide(file)), std::ios::binary) << (*response)->body;
      Response::release(*response);
    }
  } else if (verb == "new_window" && needs_view()) {
    NewWindowArgs args(rest);
    for (IUnknown* handler : std::vector(view->new_windows)) invoke(handler, static_cast<wv::WebView*>(view), &args);
    log("new window " + rest + (args.handled ? " refused" : " opened"));
  } else if (verb == "wine_default_output") {
    // What wine's audio settings write when the user picks the default output: wine's device
    // enumerator watches this value and tells its listeners. Each run takes the next name.
    std::vector<std::string> names;
    std::istringstream list(rest);
    for (std::string name; list >> name;) names.push_back(name);
    static std::size_t turn = 0;
    const std::string chosen = names.at(turn++ % names.size());
    std::wstring name = wide(chosen);
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers\\winepulse.drv", L"DefaultOutput", REG_SZ,
                    name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    log("default output " + chosen);
  } else if (verb == "move") {
    RECT bounds;
    GetWindowRect(state.parent, &bounds);
    SetWindowPos(state.parent, nullptr, bounds.left + 20, bounds.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  } else if (verb == "focus") {
    SetFocus(nullptr);
    log("focus given back");
    SetFocus(state.parent);
  } else if (!verb.empty() && verb[0] != '#' && view != nullptr) {
    log("unknown step: " + line);
  }
  return true;
}

void run_steps() {
  if (state.waiting_for) {
    for (const std::string& line : log_lines) {
      if (line.find(*state.waiting_for) != std::string::npos) state.waiting_for.reset();
      if (!state.waiting_for) break;
    }
    if (state.waiting_for) {
      if (!state.repeat.empty() && GetTickCount() - state.repeated_at >= state.repeat_period) {
        state.repeated_at = GetTickCount();
        run_step(state.repeat);
      }
      if (GetTickCount() - state.waiting_since < 10000) return wait(10);
      log("timed out waiting for: " + *std::exchange(state.waiting_for, std::nullopt));
    }
    state.repeat.clear();
  }
  while (!state.steps.empty()) {
    std::string line = std::move(state.steps.front());
    state.steps.pop_front();
    if (!run_step(line)) return;
  }
}

// --- Creation ---

void complete_controller() {
  IUnknown* done = std::exchange(state.controller_done, nullptr);
  if (done == nullptr) return;
  // Made even when the window has gone meanwhile: the runtime may have finished before it knew.
  state.view = new View();
  auto* controller = new Controller();
  log(IsWindow(state.parent) ? "controller created" : "controller created for a window that is gone");
  invoke(done, S_OK, static_cast<wv::Controller*>(controller));
  Controller::release(controller);
  done->Release();
}

struct Environment : Counted<Environment, wv::Environment, wv::EnvironmentFunctions> {
  Environment() : Counted(&kFunctions) {}
  static const wv::EnvironmentFunctions kFunctions;
};

const wv::EnvironmentFunctions Environment::kFunctions = {
    kUnknown,
    [](wv::Environment*, HWND parent, IUnknown* done) -> HRESULT {
      if (!IsWindow(parent)) {
        log("after close: create_controller");
        return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
      }
      log("create_controller");
      state.parent = parent;
      done->AddRef();
      state.controller_done = done;
      if (!state.hold_controller) SetTimer(state.runner, kControllerTimer, state.controller_delay, nullptr);
      return S_OK;
    },
    [](wv::Environment*, IStream* content, int status, const wchar_t*, const wchar_t*,
       wv::WebResourceResponse** made) -> HRESULT {
      auto* response = new Response();
      response->status = status;
      if (content != nullptr) {
        char chunk[4096];
        ULONG read = 0;
        while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0) response->body.append(chunk, read);
      }
      *made = response;
      return S_OK;
    },
    nullptr,
    nullptr,
    nullptr,
};

void complete_environment() {
  IUnknown* done = std::exchange(state.environment_done, nullptr);
  if (done == nullptr) return;
  environment_object = new Environment();
  log("environment created");
  invoke(done, S_OK, static_cast<wv::Environment*>(environment_object));
  done->Release();
}

const wv::ControllerFunctions Controller::kFunctions = [] {
  wv::ControllerFunctions f{};
  f.query_interface = kUnknown.query_interface;
  f.add_ref = kUnknown.add_ref;
  f.release = kUnknown.release;
  f.put_is_visible = [](wv::Controller*, BOOL visible) -> HRESULT {
    if (!view()->usable("put_is_visible")) return E_FAIL;
    log(visible ? "visible" : "hidden");
    return S_OK;
  };
  f.put_bounds = [](wv::Controller*, RECT) -> HRESULT { return view()->usable("put_bounds") ? S_OK : E_FAIL; };
  f.move_focus = [](wv::Controller*, wv::MoveFocusReason reason) -> HRESULT {
    if (!view()->usable("move_focus")) return E_FAIL;
    log("move focus " + std::to_string(reason));
    return S_OK;
  };
  f.notify_parent_window_position_changed = [](wv::Controller*) -> HRESULT {
    if (!view()->usable("notify_parent_window_position_changed")) return E_FAIL;
    log("parent moved");
    return S_OK;
  };
  f.close = [](wv::Controller*) -> HRESULT {
    if (view()->closed) return S_OK;
    log("controller closed");
    view()->closed = true;
    return S_OK;
  };
  f.get_core_web_view = [](wv::Controller*, wv::WebView** web_view) -> HRESULT {
    if (!view()->usable("get_core_web_view")) return E_FAIL;
    View::add_ref(view());
    *web_view = view();
    return S_OK;
  };
  return f;
}();

const wv::WebViewFunctions View::kFunctions = [] {
  wv::WebViewFunctions f{};
  f.query_interface = kUnknown.query_interface;
  f.add_ref = kUnknown.add_ref;
  f.release = kUnknown.release;
  f.navigate = [](wv::WebView*, const wchar_t* uri) -> HRESULT {
    if (!state.view->usable("navigate")) return E_FAIL;
    std::string target = utf8(uri);
    log("navigate " + target);
    state.navigations.push_back(target);
    PostMessageW(state.runner, kStartNavigation, 0, 0);
    return S_OK;
  };
  f.add_navigation_starting = [](wv::WebView*, IUnknown* handler, wv::EventToken* token) {
    return add(state.view->starting, "add_navigation_starting", handler, token);
  };
  f.add_content_loading = [](wv::WebView*, IUnknown* handler, wv::EventToken* token) {
    return add(state.view->loading, "add_content_loading", handler, token);
  };
  f.add_script_to_execute_on_document_created = [](wv::WebView*, const wchar_t* script, IUnknown*) -> HRESULT {
    if (!state.view->usable("add_script_to_execute_on_document_created")) return E_FAIL;
    log("init script " + std::to_string(wcslen(script)) + " characters");
    return S_OK;
  };
  f.post_web_message_as_string = [](wv::WebView*, const wchar_t* text) -> HRESULT {
    if (!state.view->usable("post_web_message_as_string")) return E_FAIL;
    log("posted to document " + std::to_string(state.view->document) + " " + utf8(text));
    return S_OK;
  };
  f.add_web_message_received = [](wv::WebView*, IUnknown* handler, wv::EventToken* token) {
    return add(state.view->messages, "add_web_message_received", handler, token);
  };
  f.add_new_window_requested = [](wv::WebView*, IUnknown* handler, wv::EventToken* token) {
    return add(state.view->new_windows, "add_new_window_requested", handler, token);
  };
  f.add_web_resource_requested = [](wv::WebView*, IUnknown* handler, wv::EventToken* token) {
    return add(state.view->resources, "add_web_resource_requested", handler, token);
  };
  f.add_web_resource_requested_filter = [](wv::WebView*, const wchar_t* uri, wv::ResourceContext) -> HRESULT {
    if (!state.view->usable("add_web_resource_requested_filter")) return E_FAIL;
    std::string filter = utf8(uri);
    if (!filter.empty() && filter.back() == '*') filter.pop_back();
    state.view->filter = filter;
    return S_OK;
  };
  return f;
}();

View::View() : Counted(&kFunctions) {}

LRESULT CALLBACK runner_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_TIMER:
      KillTimer(window, w);
      if (w == kStepTimer) run_steps();
      if (w == kEnvironmentTimer) complete_environment();
      if (w == kControllerTimer) complete_controller();
      return 0;
    case kRunSteps: run_steps(); return 0;
    case kCompleteEnvironment: complete_environment(); return 0;
    case kCompleteController: complete_controller(); return 0;
    case kStartNavigation:
      if (!state.navigations.empty() && state.view != nullptr && !state.view->closed) {
        std::string uri = std::move(state.navigations.front());
        state.navigations.pop_front();
        navigate(uri);
      }
      return 0;
    default: return DefWindowProcW(window, message, w, l);
  }
}

void read_script() {
  std::ifstream script(variable("SONAQUILL_WEBVIEW2_SCRIPT"));
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string verb, what;
    words >> verb >> what;
    if (verb == "hold") {
      (what == "environment" ? state.hold_environment : state.hold_controller) = true;
    } else if (verb == "delay") {
      UINT ms = 0;
      words >> ms;
      (what == "environment" ? state.environment_delay : state.controller_delay) = ms;
    } else if (!line.empty() && line[0] != '#') {
      state.steps.push_back(line);
    }
  }
}

}  // namespace

// The runtime's entry, as the SDK's loader calls it; on the window thread, once.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, const wchar_t* user_data_folder, IUnknown*, IUnknown* done) {
  read_script();
  log("environment requested, runtime kind " + std::to_string(runtime_kind) + ", data folder " +
      (user_data_folder != nullptr && *user_data_folder != 0 ? "given" : "missing"));
  WNDCLASSEXW runner_class{};
  runner_class.cbSize = sizeof runner_class;
  runner_class.lpfnWndProc = runner_procedure;
  runner_class.hInstance = GetModuleHandleW(nullptr);
  runner_class.lpszClassName = L"SonaquillWebView2StandIn";
  RegisterClassExW(&runner_class);
  state.runner = CreateWindowExW(0, runner_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 runner_class.hInstance, nullptr);
  done->AddRef();
  state.environment_done = done;
  if (!state.hold_environment) SetTimer(state.runner, kEnvironmentTimer, state.environment_delay, nullptr);
  PostMessageW(state.runner, kRunSteps, 0, 0);
  return S_OK;
}
