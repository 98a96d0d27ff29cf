/*
 * Describes WebView2 COM objects in plain C++ so the window code can call them without the SDK.
 * Each object struct holds one pointer to a function table laid out as the runtime lays out that
 * interface. A call is made as object->functions->slot(object, ...), passing the object as its
 * first argument. The program's own handler objects are identified to the runtime by the IIDs
 * below. The runtime is entered through CreateEnvironmentEntry, found in its client library under
 * kCreateEnvironmentEntryName.
 */
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

// The few WebView2 interfaces the window uses, declared here from their published interface
// ids and slot order (the SDK package is not at hand). Each is a table of functions in slot
// order after IUnknown's three; slots this program never calls are kept as placeholders so
// that the ones it calls sit where the runtime has them. Every call runs on the window thread.

namespace sonaquill::win32::webview2 {

// The three slots that open every COM table. Self types the first parameter, so each interface
// passes its own object.
template <class Self>
struct UnknownSlots {
  // Fills the out pointer with a reference added, or fails for an interface the object does not
  // have.
  HRESULT(STDMETHODCALLTYPE* query_interface)(Self*, const IID*, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(Self*);
  // Each pointer obtained from a get_ or create_ slot holds a reference that ends here.
  ULONG(STDMETHODCALLTYPE* release)(Self*);
};

// A slot this program never calls.
using Unused = void*;

// Filled by each add_ slot, and identifies that handler registration to the runtime.
struct EventToken {
  // Sixty-four bits, as the runtime writes the token.
  std::int64_t value;
};

// Passed by value as an int. Zero is the context that matches requests of every resource kind.
enum ResourceContext : int { kResourceContextAll = 0 };
// Zero marks a focus move the host asks for, not one caused by Tab navigation.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };

// Each object is only ever reached through a pointer, so these declarations give it a type for the
// slots' parameters.
struct Environment;
struct Controller;
struct WebView;
struct WebResourceRequest;
struct WebResourceResponse;
struct WebResourceRequestedArgs;
struct WebMessageReceivedArgs;
struct NavigationStartingArgs;
struct NewWindowRequestedArgs;
struct ContentLoadingArgs;

// ICoreWebView2Environment {B96D755E-0319-4E92-A296-23436F46A1FC}
struct EnvironmentFunctions : UnknownSlots<Environment> {
  // Completes asynchronously: the handler answering kControllerCompletedHandler receives the
  // controller hosted in `parent`.
  HRESULT(STDMETHODCALLTYPE* create_controller)(Environment*, HWND parent, IUnknown* completed_handler);
  // Makes the reply to a resource request: the body stream, status code, reason phrase and header
  // lines in one string. The result goes to put_response.
  HRESULT(STDMETHODCALLTYPE* create_web_resource_response)(Environment*, IStream* content, int status_code,
                                                           const wchar_t* reason_phrase, const wchar_t* headers,
                                                           WebResourceResponse** response);
  Unused get_browser_version_string;
  Unused add_new_browser_version_available;
  Unused remove_new_browser_version_available;
};
// One pointer to the table and nothing else, which is the whole layout of a COM object as seen by
// a caller.
struct Environment {
  const EnvironmentFunctions* functions;
};

// ICoreWebView2Controller {4D00C0D1-9434-4EB6-8078-8697A560334F}
struct ControllerFunctions : UnknownSlots<Controller> {
  Unused get_is_visible;
  // Hides or shows the web view without destroying it.
  HRESULT(STDMETHODCALLTYPE* put_is_visible)(Controller*, BOOL visible);
  Unused get_bounds;
  // The rectangle, passed by value, in the client coordinates of the parent window.
  HRESULT(STDMETHODCALLTYPE* put_bounds)(Controller*, RECT bounds);
  Unused get_zoom_factor;
  Unused put_zoom_factor;
  Unused add_zoom_factor_changed;
  Unused remove_zoom_factor_changed;
  Unused set_bounds_and_zoom_factor;
  // Moves keyboard focus into the web view.
  HRESULT(STDMETHODCALLTYPE* move_focus)(Controller*, MoveFocusReason reason);
  Unused add_move_focus_requested;
  Unused remove_move_focus_requested;
  Unused add_got_focus;
  Unused remove_got_focus;
  Unused add_lost_focus;
  Unused remove_lost_focus;
  Unused add_accelerator_key_pressed;
  Unused remove_accelerator_key_pressed;
  Unused get_parent_window;
  Unused put_parent_window;
  // Lets the runtime place its popups correctly after the host window moved.
  HRESULT(STDMETHODCALLTYPE* notify_parent_window_position_changed)(Controller*);
  // Ends the web view and its browser content for this controller.
  HRESULT(STDMETHODCALLTYPE* close)(Controller*);
  // Out pointer with a reference added; the caller releases it.
  HRESULT(STDMETHODCALLTYPE* get_core_web_view)(Controller*, WebView** web_view);
};
struct Controller {
  const ControllerFunctions* functions;
};

// ICoreWebView2 {76ECEACB-0462-4D94-AC83-423A6793775E}
struct WebViewFunctions : UnknownSlots<WebView> {
  Unused get_settings;
  Unused get_source;
  // Starts loading `uri`, and raises navigation_starting first.
  HRESULT(STDMETHODCALLTYPE* navigate)(WebView*, const wchar_t* uri);
  Unused navigate_to_string;
  // Each top-level navigation calls the handler, which can cancel it through
  // NavigationStartingArgs.
  HRESULT(STDMETHODCALLTYPE* add_navigation_starting)(WebView*, IUnknown* handler, EventToken* token);
  Unused remove_navigation_starting;
  // Called when a new top-level document starts, before any of its scripts run.
  HRESULT(STDMETHODCALLTYPE* add_content_loading)(WebView*, IUnknown* handler, EventToken* token);
  Unused remove_content_loading;
  Unused add_source_changed;
  Unused remove_source_changed;
  Unused add_history_changed;
  Unused remove_history_changed;
  Unused add_navigation_completed;
  Unused remove_navigation_completed;
  Unused add_frame_navigation_starting;
  Unused remove_frame_navigation_starting;
  Unused add_frame_navigation_completed;
  Unused remove_frame_navigation_completed;
  Unused add_script_dialog_opening;
  Unused remove_script_dialog_opening;
  Unused add_permission_requested;
  Unused remove_permission_requested;
  Unused add_process_failed;
  Unused remove_process_failed;
  // The script runs in every new document before the page's own scripts. Registration completes
  // through the kAddScriptCompletedHandler handler.
  HRESULT(STDMETHODCALLTYPE* add_script_to_execute_on_document_created)(WebView*, const wchar_t* script,
                                                                        IUnknown* completed_handler);
  Unused remove_script_to_execute_on_document_created;
  Unused execute_script;
  Unused capture_preview;
  Unused reload;
  Unused post_web_message_as_json;
  // Reaches the page as a string in its web message event.
  HRESULT(STDMETHODCALLTYPE* post_web_message_as_string)(WebView*, const wchar_t* message);
  // The handler gets WebMessageReceivedArgs for each message the page posts.
  HRESULT(STDMETHODCALLTYPE* add_web_message_received)(WebView*, IUnknown* handler, EventToken* token);
  Unused remove_web_message_received;
  Unused call_dev_tools_protocol_method;
  Unused get_browser_process_id;
  Unused get_can_go_back;
  Unused get_can_go_forward;
  Unused go_back;
  Unused go_forward;
  Unused get_dev_tools_protocol_event_receiver;
  Unused stop;
  // The handler sees each request to open a new window and can mark it handled.
  HRESULT(STDMETHODCALLTYPE* add_new_window_requested)(WebView*, IUnknown* handler, EventToken* token);
  Unused remove_new_window_requested;
  Unused add_document_title_changed;
  Unused remove_document_title_changed;
  Unused get_document_title;
  Unused add_host_object_to_script;
  Unused remove_host_object_from_script;
  Unused open_dev_tools_window;
  Unused add_contains_full_screen_element_changed;
  Unused remove_contains_full_screen_element_changed;
  Unused get_contains_full_screen_element;
  // Only requests whose address matches a filter added below raise this event.
  HRESULT(STDMETHODCALLTYPE* add_web_resource_requested)(WebView*, IUnknown* handler, EventToken* token);
  Unused remove_web_resource_requested;
  // `uri` may hold wildcards; the context narrows it to kinds of resources.
  HRESULT(STDMETHODCALLTYPE* add_web_resource_requested_filter)(WebView*, const wchar_t* uri, ResourceContext context);
  Unused remove_web_resource_requested_filter;
  Unused add_window_close_requested;
  Unused remove_window_close_requested;
};
struct WebView {
  const WebViewFunctions* functions;
};

// ICoreWebView2WebResourceRequestedEventArgs
struct WebResourceRequestedArgsFunctions : UnknownSlots<WebResourceRequestedArgs> {
  // Out pointer with a reference added.
  HRESULT(STDMETHODCALLTYPE* get_request)(WebResourceRequestedArgs*, WebResourceRequest** request);
  Unused get_response;
  // Answers the request with a response from create_web_resource_response instead of fetching it.
  HRESULT(STDMETHODCALLTYPE* put_response)(WebResourceRequestedArgs*, WebResourceResponse* response);
  Unused get_deferral;
  Unused get_resource_context;
};
struct WebResourceRequestedArgs {
  const WebResourceRequestedArgsFunctions* functions;
};

// ICoreWebView2WebResourceRequest
struct WebResourceRequestFunctions : UnknownSlots<WebResourceRequest> {
  // The full address the page asked for.
  HRESULT(STDMETHODCALLTYPE* get_uri)(WebResourceRequest*, wchar_t** uri);  // CoTaskMemFree
  Unused put_uri;
  // The HTTP method, such as GET.
  HRESULT(STDMETHODCALLTYPE* get_method)(WebResourceRequest*, wchar_t** method);  // CoTaskMemFree
  Unused put_method;
  Unused get_content;
  Unused put_content;
  Unused get_headers;
};
struct WebResourceRequest {
  const WebResourceRequestFunctions* functions;
};

// ICoreWebView2WebResourceResponse: only passed on and released.
struct WebResourceResponse {
  // The table holds only IUnknown's slots, which is all the program uses on a response.
  const UnknownSlots<WebResourceResponse>* functions;
};

// ICoreWebView2WebMessageReceivedEventArgs
struct WebMessageReceivedArgsFunctions : UnknownSlots<WebMessageReceivedArgs> {
  // The address of the document that posted the message, which the core uses to judge the sender.
  HRESULT(STDMETHODCALLTYPE* get_source)(WebMessageReceivedArgs*, wchar_t** source);  // CoTaskMemFree
  Unused get_web_message_as_json;
  // Fails when the page posted something other than a string.
  HRESULT(STDMETHODCALLTYPE* try_get_web_message_as_string)(WebMessageReceivedArgs*, wchar_t** message);
};
struct WebMessageReceivedArgs {
  const WebMessageReceivedArgsFunctions* functions;
};

// ICoreWebView2NavigationStartingEventArgs
struct NavigationStartingArgsFunctions : UnknownSlots<NavigationStartingArgs> {
  // The address the navigation goes to.
  HRESULT(STDMETHODCALLTYPE* get_uri)(NavigationStartingArgs*, wchar_t** uri);  // CoTaskMemFree
  Unused get_is_user_initiated;
  Unused get_is_redirected;
  Unused get_request_headers;
  Unused get_cancel;
  // TRUE stops the navigation before it leaves the current page.
  HRESULT(STDMETHODCALLTYPE* put_cancel)(NavigationStartingArgs*, BOOL cancel);
  Unused get_navigation_id;
};
struct NavigationStartingArgs {
  const NavigationStartingArgsFunctions* functions;
};

// ICoreWebView2NewWindowRequestedEventArgs
struct NewWindowRequestedArgsFunctions : UnknownSlots<NewWindowRequestedArgs> {
  // The address the page wanted to open in a new window.
  HRESULT(STDMETHODCALLTYPE* get_uri)(NewWindowRequestedArgs*, wchar_t** uri);  // CoTaskMemFree
  Unused put_new_window;
  Unused get_new_window;
  // TRUE tells the runtime that the host dealt with the request, so no window of its own is
  // opened.
  HRESULT(STDMETHODCALLTYPE* put_handled)(NewWindowRequestedArgs*, BOOL handled);
  Unused get_handled;
  Unused get_is_user_initiated;
  Unused get_deferral;
  Unused get_window_features;
};
struct NewWindowRequestedArgs {
  const NewWindowRequestedArgsFunctions* functions;
};

// ICoreWebView2ContentLoadingEventArgs: a new top-level document starts, before any of its scripts.
struct ContentLoadingArgsFunctions : UnknownSlots<ContentLoadingArgs> {
  // No slot of this interface is called; only the event's timing matters.
  Unused get_is_error_page;
  Unused get_navigation_id;
};
struct ContentLoadingArgs {
  const ContentLoadingArgsFunctions* functions;
};

// The handler interfaces this program implements (each: IUnknown, then Invoke).
inline constexpr IID kEnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// Each handler object the program makes answers query_interface for its IID and for IUnknown, then
// receives calls through Invoke.
inline constexpr IID kControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID kWebResourceRequestedHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr IID kWebMessageReceivedHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID kNavigationStartingHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr IID kContentLoadingHandler = {
    0x364471E7, 0xF2BE, 0x4910, {0xBD, 0xBA, 0xD7, 0x20, 0x77, 0xD5, 0x1C, 0x4B}};
inline constexpr IID kNewWindowRequestedHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr IID kAddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};

// The runtime's client library entry that creates an environment (what the SDK's loader calls):
// whether to join a running browser of the same data folder, the runtime kind (0: installed),
// the user data folder, environment options (none) and the completion handler.
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_kind,
                                                           const wchar_t* user_data_folder, IUnknown* options,
                                                           IUnknown* completed_handler);
// The export is looked up under this exact name in the runtime's client library.
inline constexpr char kCreateEnvironmentEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The runtime_kind value for an installed runtime, passed to CreateEnvironmentEntry.
inline constexpr int kInstalledRuntime = 0;

}  // namespace sonaquill::win32::webview2
