#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/win32/window/webview2_api.h"
#include "adapters/win32/window/webview2_runtime.h"
#include "host/window_core.h"

namespace sonaquill::win32 {

// The application's own origin in the web view: plain http, served by the view itself.
inline constexpr std::string_view kWebViewOrigin = "http://sonaquill.localhost";

// One WebView2 web view filling a window of the window core's: it serves the application's
// files, lets only the application's pages load at the top level, and moves the page's messages
// to the core and the core's envelopes back. Everything runs on the window thread, a
// single-threaded apartment: creation completes asynchronously through the loop, and every
// callback comes from the loop.
class WebView2View {
 public:
  // Creation ended: the view shows the start page, or the reason it could not be made.
  using Created = std::function<void(std::expected<void, std::string>)>;

  // `core` outlives the view; `window` is the core's id of the parent window.
  WebView2View(HWND parent, WindowCore& core, WindowCore::WindowId window, Created created);
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // Starts creating the view with the runtime: `init_script` runs before any page script of
  // every document, then `start_uri` is loaded. False, with the reason given to `created`, when
  // creation cannot even start.
  bool create(const WebView2Runtime& runtime, const std::filesystem::path& user_data_folder, std::string init_script,
              std::string start_uri);

  // Sends one message to the current document (its window.chrome.webview "message" event);
  // dropped while the view is not made yet.
  void post_message(std::string_view text);

  // Follows the parent's client area.
  void resize();
  // The parent moved on the screen: the runtime places its pop-ups (menus, pickers) anew.
  void parent_moved();
  // The parent was activated or got the keyboard focus: the page takes it, so that keys reach
  // it without a click first.
  void take_focus();

 private:
  void on_environment(HRESULT result, webview2::Environment* environment);
  void on_controller(HRESULT result, webview2::Controller* controller);
  void fail(std::string reason);

  // Shared with every handler given to the runtime, which may call them after the view is gone
  // (a creation that completes after the window closed): they act only while it points here.
  std::shared_ptr<WebView2View*> alive_;
  HWND parent_;
  WindowCore& core_;
  WindowCore::WindowId window_;
  Created created_;
  HMODULE client_library_ = nullptr;
  webview2::Environment* environment_ = nullptr;  // one reference each, released by the destructor
  webview2::Controller* controller_ = nullptr;
  webview2::WebView* web_view_ = nullptr;
  std::string init_script_;
  std::string start_uri_;
};

// The view's answers to the runtime's events, apart from the view so that they can be driven
// with stand-in arguments where there is no runtime. Window thread; each returns what the
// event handler gives back to the runtime.

// NavigationStarting of the top-level document: only the application's own pages may load (a
// foreign page would get the bridge to the native side). The document showing keeps its page id
// until the new one starts (ContentLoading): until then its messages and replies are its own.
HRESULT start_navigation(const WindowCore& core, webview2::NavigationStartingArgs* args);
// WebMessageReceived: the message's text goes to the core with the address of the document
// that posted it (its Source), and the core decides; a message that is not text is dropped.
HRESULT pass_web_message(WindowCore& core, WindowCore::WindowId window, webview2::WebMessageReceivedArgs* args);
// WebResourceRequested: a GET or HEAD of the application's origin gets its file or a 404, made
// by `environment`; a request for any other address is left to the runtime.
HRESULT answer_resource_request(const WindowCore& core, webview2::Environment* environment,
                                webview2::WebResourceRequestedArgs* args);

}  // namespace sonaquill::win32
