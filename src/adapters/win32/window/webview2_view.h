#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/win32/window/webview2_api.h"
#include "adapters/win32/window/webview2_runtime.h"

namespace sonaquill::win32 {

// The application's own origin in the web view: plain http, served by the view itself.
inline constexpr std::string_view kWebViewOrigin = "http://sonaquill.localhost";

// One WebView2 web view filling a window. Everything runs on the window thread, a
// single-threaded apartment: creation completes asynchronously through the loop, and every
// callback below comes from the loop.
class WebView2View {
 public:
  struct ServedFile {
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
  };
  struct Callbacks {
    // A GET of the application's origin: the file for the request's path ("/assets/x.js?v=1"),
    // or nullopt for a 404.
    std::function<std::optional<ServedFile>(std::string_view path)> serve;
    // A message the page posted, from the document `page` of the application's origin.
    std::function<void(std::uint64_t page, std::string message)> message;
    // The document `page` is gone (another one replaces it).
    std::function<void(std::uint64_t page)> page_gone;
    // Creation ended: the view shows the start page, or the reason it could not be made.
    std::function<void(std::expected<void, std::string>)> created;
  };

  // `dev_origin`: the development server's origin, whose pages count as the application's too
  // (empty in the product).
  WebView2View(HWND parent, Callbacks callbacks, std::string dev_origin = {});
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // Starts creating the view with the runtime: `init_script` runs before any page script of
  // every document, then `start_uri` is loaded. False, with the reason given to `created`, when
  // creation cannot even start.
  bool create(const WebView2Runtime& runtime, const std::filesystem::path& user_data_folder, std::string init_script,
              std::string start_uri);

  // Sends one message to the current document (its window.chrome.webview "message" event);
  // dropped while there is none.
  void post_message(std::string_view text);

  // Follows the parent's client area.
  void resize();

  // The document shown now; 0 before the first. A new document (also a reload) gets a new id.
  std::uint64_t page() const { return page_; }

 private:
  void on_environment(HRESULT result, webview2::Environment* environment);
  void on_controller(HRESULT result, webview2::Controller* controller);
  HRESULT on_resource_requested(webview2::WebResourceRequestedArgs* args);
  HRESULT on_message(webview2::WebMessageReceivedArgs* args);
  HRESULT on_navigation_starting(webview2::NavigationStartingArgs* args);
  bool own_page(std::string_view uri) const;
  void fail(std::string reason);

  HWND parent_;
  Callbacks callbacks_;
  HMODULE client_library_ = nullptr;
  webview2::Environment* environment_ = nullptr;  // one reference each, released by the destructor
  webview2::Controller* controller_ = nullptr;
  webview2::WebView* web_view_ = nullptr;
  std::string dev_origin_;
  std::string init_script_;
  std::string start_uri_;
  std::uint64_t page_ = 0;  // the current document; 0 before the first
};

// Whether a URI belongs to `origin`: the origin itself, or the origin followed by "/", "?" or
// "#". Anything else (another host, a longer host name, another scheme or port) is foreign.
bool uri_has_origin(std::string_view uri, std::string_view origin);
inline bool is_application_uri(std::string_view uri) { return uri_has_origin(uri, kWebViewOrigin); }

// The path, query and fragment of an application URI ("/" when it has none).
std::string application_path(std::string_view uri);

}  // namespace sonaquill::win32
