/*
 * Hosts one WebView2 web view inside a parent window, created in three asynchronous steps. create
 * loads the runtime's client library and asks it for an environment, on_environment asks that
 * environment for a controller, and on_controller registers the page's event handlers, adds the
 * init script and navigates to the start page. Each step reports failure through created_, and
 * on_controller reports success the same way. Every handler given to the runtime holds alive_,
 * which the destructor clears so that late callbacks do nothing. The free functions behind the
 * handlers read the runtime's argument objects and leave page checks, messages and assets to
 * WindowCore.
 */
#include "adapters/win32/window/webview2_view.h"

#include <objbase.h>
#include <shlwapi.h>

#include "adapters/win32/system/com.h"
#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/window/webview2_handler.h"

namespace sonaquill::win32 {

using webview2::Handler;

namespace {

// A text the runtime allocated, as UTF-8; freed here.
std::string take_text(wchar_t* text) {
  // A null text, which a failed getter leaves behind, becomes an empty string.
  if (text == nullptr) return {};
  std::string converted = to_utf8_lossy(text);
  CoTaskMemFree(text);
  return converted;
}

std::string hresult_reason(std::string_view what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " (" + code + ")";
}

}  // namespace

WebView2View::WebView2View(HWND parent, WindowCore& core, WindowCore::WindowId window, Created created)
    : alive_(std::make_shared<WebView2View*>(this)),
      parent_(parent),
      core_(core),
      window_(window),
      created_(std::move(created)) {}

// Clearing alive_ first turns every handler the runtime still holds into a no-op. The controller
// is closed while it is still referenced, and then each reference taken in on_environment and
// on_controller is dropped.
WebView2View::~WebView2View() {
  *alive_ = nullptr;
  if (controller_ != nullptr) controller_->functions->close(controller_);
  if (web_view_ != nullptr) web_view_->functions->release(web_view_);
  if (controller_ != nullptr) controller_->functions->release(controller_);
  if (environment_ != nullptr) environment_->functions->release(environment_);
  // The client library stays loaded: the runtime's own threads may still run code of it.
}

bool WebView2View::create(const WebView2Runtime& runtime, const std::filesystem::path& user_data_folder,
                          std::string init_script, std::string start_uri) {
  init_script_ = std::move(init_script);
  start_uri_ = std::move(start_uri);
  // The path is absolute, so this flag makes the library's own folder the place its dependencies
  // are searched from.
  client_library_ = LoadLibraryExW(runtime.client_library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (client_library_ == nullptr) {
    fail("the WebView2 runtime's library cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  auto entry = reinterpret_cast<webview2::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(client_library_, webview2::kCreateEnvironmentEntryName)));
  if (entry == nullptr) {
    fail("the WebView2 runtime has no environment entry");
    return false;
  }
  // The handler captures a copy of alive_, not this, so a completion that arrives after the view
  // is destroyed finds null.
  IUnknown* completed = Handler<HRESULT, webview2::Environment*>::create(
      webview2::kEnvironmentCompletedHandler, [alive = alive_](HRESULT result, webview2::Environment* environment) {
        // Late (the view is gone): the runtime keeps or frees the environment itself.
        if (WebView2View* view = *alive) view->on_environment(result, environment);
        return S_OK;
      });
  HRESULT result = entry(true, webview2::kInstalledRuntime, user_data_folder.c_str(), nullptr, completed);
  // If the runtime keeps the handler, it holds its own reference; dropping ours leaves the handler
  // alive only as long as the runtime needs it.
  completed->Release();
  if (FAILED(result)) {
    fail(hresult_reason("the WebView2 environment cannot be created", result));
    return false;
  }
  return true;
}

void WebView2View::on_environment(HRESULT result, webview2::Environment* environment) {
  // The runtime's pointer is only good for this call, so the view adds its own reference before
  // keeping it.
  if (FAILED(result) || environment == nullptr) return fail(hresult_reason("the WebView2 environment failed", result));
  environment->functions->add_ref(environment);
  environment_ = environment;
  // Unlike the environment handler, a late completion here closes the controller itself, because
  // no view remains to close it.
  IUnknown* completed = Handler<HRESULT, webview2::Controller*>::create(
      webview2::kControllerCompletedHandler, [alive = alive_](HRESULT result, webview2::Controller* controller) {
        if (WebView2View* view = *alive) {
          view->on_controller(result, controller);
        } else if (SUCCEEDED(result) && controller != nullptr) {
          // Late: nobody will show this web view, so its browser process may end.
          controller->functions->close(controller);
        }
        return S_OK;
      });
  result = environment_->functions->create_controller(environment_, parent_, completed);
  completed->Release();
  if (FAILED(result)) fail(hresult_reason("the web view cannot be created", result));
}

void WebView2View::on_controller(HRESULT result, webview2::Controller* controller) {
  // The controller is stored before its page is fetched, so if get_core_web_view fails the
  // destructor still closes it.
  if (FAILED(result) || controller == nullptr) return fail(hresult_reason("the web view failed", result));
  controller->functions->add_ref(controller);
  controller_ = controller;
  if (FAILED(controller_->functions->get_core_web_view(controller_, &web_view_)) || web_view_ == nullptr) {
    return fail("the web view has no page");
  }
  // resize reads the parent's current client rectangle, so the bounds match the window as it is
  // when the controller arrives.
  resize();
  controller_->functions->put_is_visible(controller_, TRUE);
  // The window took the focus while the view was being made: hand it on now.
  if (GetFocus() == parent_) take_focus();

  using webview2::add_handler;
  // Each registration runs only if every earlier one succeeded, so the HRESULT reported is the
  // first failure. Handlers added before that failure stay registered.
  const auto& view = *web_view_->functions;
  HRESULT added = add_handler<webview2::WebView, webview2::WebView*, webview2::WebResourceRequestedArgs*>(
      web_view_, view.add_web_resource_requested, webview2::kWebResourceRequestedHandler,
      [alive = alive_](webview2::WebView*, webview2::WebResourceRequestedArgs* args) {
        WebView2View* self = *alive;
        return self != nullptr ? answer_resource_request(self->core_, self->environment_, args) : S_OK;
      });
  std::wstring filter = to_wide(std::string(kWebViewOrigin) + "/*");
  if (SUCCEEDED(added))
    added = view.add_web_resource_requested_filter(web_view_, filter.c_str(), webview2::kResourceContextAll);
  if (SUCCEEDED(added)) {
    added = add_handler<webview2::WebView, webview2::WebView*, webview2::WebMessageReceivedArgs*>(
        web_view_, view.add_web_message_received, webview2::kWebMessageReceivedHandler,
        [alive = alive_](webview2::WebView*, webview2::WebMessageReceivedArgs* args) {
          WebView2View* self = *alive;
          return self != nullptr ? pass_web_message(self->core_, self->window_, args) : S_OK;
        });
  }
  if (SUCCEEDED(added)) {
    added = add_handler<webview2::WebView, webview2::WebView*, webview2::NavigationStartingArgs*>(
        web_view_, view.add_navigation_starting, webview2::kNavigationStartingHandler,
        [alive = alive_](webview2::WebView*, webview2::NavigationStartingArgs* args) {
          WebView2View* self = *alive;
          return self != nullptr ? start_navigation(self->core_, args) : S_OK;
        });
  }
  if (SUCCEEDED(added)) {
    // The new document exists and none of its scripts has run: from here on the page's
    // messages and the replies to them belong to it.
    added = add_handler<webview2::WebView, webview2::WebView*, webview2::ContentLoadingArgs*>(
        web_view_, view.add_content_loading, webview2::kContentLoadingHandler,
        [alive = alive_](webview2::WebView*, webview2::ContentLoadingArgs*) {
          if (WebView2View* self = *alive) self->core_.document_started(self->window_);
          return S_OK;
        });
  }
  if (SUCCEEDED(added)) {
    // No second window: links that leave the page go to the system's handler through the
    // opener plugin, never into a window of the program.
    added = add_handler<webview2::WebView, webview2::WebView*, webview2::NewWindowRequestedArgs*>(
        web_view_, view.add_new_window_requested, webview2::kNewWindowRequestedHandler,
        [](webview2::WebView*, webview2::NewWindowRequestedArgs* args) {
          // The request is marked handled and given no new window, so none opens. This handler
          // touches no view state, so it needs no alive_.
          return args->functions->put_handled(args, TRUE);
        });
  }
  if (SUCCEEDED(added)) {
    // The script is added before navigate below, so the start document already runs it. No
    // completion handler is passed, so its id is not awaited.
    std::wstring script = to_wide(init_script_);
    added = view.add_script_to_execute_on_document_created(web_view_, script.c_str(), nullptr);
  }
  if (FAILED(added)) return fail(hresult_reason("the web view's page channel cannot be set up", added));

  std::wstring start = to_wide(start_uri_);
  if (HRESULT navigated = view.navigate(web_view_, start.c_str()); FAILED(navigated)) {
    return fail(hresult_reason("the start page cannot be loaded", navigated));
  }
  // Success is reported once navigation has started, not once the page has loaded.
  if (created_) created_({});
}

HRESULT start_navigation(const WindowCore& core, webview2::NavigationStartingArgs* args) {
  wchar_t* raw = nullptr;
  args->functions->get_uri(args, &raw);
  // An unreadable URI reaches is_own_page as an empty string. A page that is refused is cancelled,
  // and the HRESULT of put_cancel is returned.
  if (!core.is_own_page(take_text(raw))) return args->functions->put_cancel(args, TRUE);
  return S_OK;
}

HRESULT pass_web_message(WindowCore& core, WindowCore::WindowId window, webview2::WebMessageReceivedArgs* args) {
  wchar_t* raw = nullptr;
  // If get_source fails, raw stays null and the source passed to the core is empty.
  args->functions->get_source(args, &raw);
  const std::string source = take_text(raw);
  wchar_t* text = nullptr;
  if (FAILED(args->functions->try_get_web_message_as_string(args, &text))) return S_OK;  // not a string: dropped
  // No channel back to the posting frame: the core answers through the window's document.
  core.receive(window, source, take_text(text));
  return S_OK;
}

HRESULT answer_resource_request(const WindowCore& core, webview2::Environment* environment,
                                webview2::WebResourceRequestedArgs* args) {
  webview2::WebResourceRequest* request = nullptr;
  // A request that cannot be read gets no response and is left to the runtime.
  if (FAILED(args->functions->get_request(args, &request)) || request == nullptr) return S_OK;
  wchar_t* raw_uri = nullptr;
  wchar_t* raw_method = nullptr;
  request->functions->get_uri(request, &raw_uri);
  request->functions->get_method(request, &raw_method);
  // The request is released once both texts are read. The texts are separate allocations, freed by
  // take_text below.
  request->functions->release(request);
  auto path = core.asset_path(take_text(raw_uri));
  std::string method = take_text(raw_method);
  // asset_path yields nothing for any address outside the application's files.
  if (!path) return S_OK;  // the runtime fetches it as it would

  std::optional<ServedAsset> file;
  // Any other method on the origin leaves file empty, and so gets the 404 below.
  if (method == "GET" || method == "HEAD") file = core.serve(*path);

  IStream* content = nullptr;
  std::wstring headers;
  // The default is a 404 with a null body stream and no headers; a served file replaces all four
  // values.
  int status = 404;
  const wchar_t* reason = L"Not Found";
  if (file) {
    // SHCreateMemStream copies the bytes, so the stream does not depend on file after this call.
    content = SHCreateMemStream(file->bytes.data(), static_cast<UINT>(file->bytes.size()));
    headers = L"Content-Type: " + to_wide(file->mime_type);
    status = 200;
    reason = L"OK";
  }
  webview2::WebResourceResponse* response = nullptr;
  HRESULT result = environment->functions->create_web_resource_response(environment, content, status, reason,
                                                                        headers.c_str(), &response);
  // Our reference to the stream is dropped whether or not the response was made.
  if (content != nullptr) content->Release();
  // If no response could be made, none is put, and S_OK is still returned.
  if (SUCCEEDED(result) && response != nullptr) {
    args->functions->put_response(args, response);
    response->functions->release(response);
  }
  return S_OK;
}

void WebView2View::post_message(std::string_view text) {
  // A message posted before on_controller has supplied web_view_ is dropped.
  if (web_view_ == nullptr) return;
  std::wstring message = to_wide(text);
  (void)web_view_->functions->post_web_message_as_string(web_view_, message.c_str());  // a page that went is no error
}

void WebView2View::resize() {
  if (controller_ == nullptr) return;
  RECT bounds;
  // The rectangle is in client coordinates, starting at 0,0; a client area of 1180 by 780 gives
  // bounds 0,0,1180,780.
  GetClientRect(parent_, &bounds);
  controller_->functions->put_bounds(controller_, bounds);
}

void WebView2View::parent_moved() {
  if (controller_ != nullptr) controller_->functions->notify_parent_window_position_changed(controller_);
}

void WebView2View::take_focus() {
  if (controller_ != nullptr) controller_->functions->move_focus(controller_, webview2::kMoveFocusProgrammatic);
}

void WebView2View::fail(std::string reason) {
  // Without a created callback, a failure is not reported anywhere.
  if (created_) created_(std::unexpected(std::move(reason)));
}

}  // namespace sonaquill::win32
