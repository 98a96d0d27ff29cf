#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/asset_table.h"
#include "host/page_bridge.h"
#include "host/page_origin.h"

namespace sonaquill {

// What every window backend shares: which pages and frames are the application's own, where
// each window starts and keeps its web data, which document each window shows, the delivery of
// replies and events to that document, and when the loop ends with which code. A backend makes
// the native windows and web views and moves bytes and messages between them and this core.
//
// Threads: everything runs on the backend's UI thread, except emit() and the Backend::post it
// calls, which run on any thread.
class WindowCore {
 public:
  using WindowId = std::size_t;

  // What the core asks of its backend.
  struct Backend {
    // Any thread. Runs `task` on the UI thread later, in posting order.
    std::function<void(std::function<void()>)> post;
    // UI thread. Hands an envelope to the document that `window` shows now.
    std::function<void(WindowId window, const std::string& envelope)> deliver;
    // UI thread. Ends the event loop; the backend's run() then returns exit_code().
    std::function<void(int code)> quit;
  };

  // UI thread, at most once per message: the envelope answering it, where the backend has a
  // channel back to the exact frame that asked.
  using Reply = std::function<void(const std::string& envelope)>;

  // `app_origin`: where this backend serves the application's pages ("sonaquill://localhost").
  // The configuration's development server, if any, is the application's too.
  WindowCore(const AppConfig& config, std::string_view app_origin, EventLoopCallbacks callbacks, Backend backend);
  ~WindowCore();
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  // --- Addresses (any thread) ---

  // Whether a document or frame at `uri` is one of the application's: its origin is the
  // application's or the development server's. Frames without such an origin (about:srcdoc,
  // sandboxed and other opaque origins) are not.
  bool is_own_page(std::string_view uri) const;
  // Whether a frame may load `uri` at all: the application's pages and empty frames (about:).
  bool may_load(std::string_view uri) const;
  // The request path of an address of the application's origin (not the development server's),
  // as serve() takes it: "/index.html?v=1"; "/" when nothing follows the origin.
  std::optional<std::string> asset_path(std::string_view uri) const;
  // The file the application's origin answers for a request path, or nullopt (a 404).
  std::optional<ServedAsset> serve(std::string_view path) const;
  // The address a window loads first: the development server's, else the application's origin,
  // followed by the window's page.
  std::string start_url(const MainWindowConfig& window) const;
  // The folder name under which a web view keeps its data (cache, local storage) in the
  // user's folders: the application's identifier.
  std::string data_folder_name() const;

  // --- Windows (UI thread) ---

  // A configured window now exists; its web view is being made.
  WindowId window_opened(const MainWindowConfig& window);
  // The window's web view exists and shows its start page. Once every window opened by then has
  // one and start() has been called, the ready callback runs, once.
  void view_ready(WindowId window);
  // The windows of the start are all open (or none could be): the ready callback runs when
  // their views are ready; with no window open the loop ends at once with 0.
  void start();
  // A new document replaces the window's (a navigation or a reload): it gets a new page id and
  // the old document's event listeners are forgotten.
  void document_started(WindowId window);
  // The window is gone; after the last one the loop ends with 0.
  void window_closed(WindowId window);
  // Ends the loop with `code` (a backend's fatal start-up trouble); later ends keep the first code.
  void quit(int code);
  int exit_code() const { return exit_code_; }

  // --- Messages ---

  // UI thread. One message posted by a frame of `window`; `frame_uri` is that frame's own
  // address as the web view reports it (never a value the page can choose). A frame that is
  // not one of the application's gets every call refused. The answer goes to `reply`, or
  // without one to the window's document if it is still the one that asked.
  void receive(WindowId window, std::string_view frame_uri, std::string_view message, Reply reply = {});
  // Any thread. Sends the event to every page listening to it.
  void emit(std::string_view event, std::string_view payload_json);

 private:
  struct Window {
    std::string label;
    bool open = true;
    bool view_ready = false;
    PageBridge::PageId page = 0;  // 0: no document yet
  };

  // UI thread. Hands `envelope` to the window showing `page`, if one still does.
  void deliver_to_page(PageBridge::PageId page, const std::string& envelope);
  void ready_if_all_views_are();
  CallerPage caller(const Window& window, std::string_view frame_uri) const;

  const AssetTable* assets_;
  std::string start_origin_;
  std::string data_folder_name_;
  PageOrigin app_origin_;
  std::optional<PageOrigin> dev_origin_;
  EventLoopCallbacks callbacks_;
  Backend backend_;
  std::unique_ptr<PageBridge> bridge_;

  std::vector<Window> windows_;
  PageBridge::PageId next_page_ = 1;
  bool started_ = false;
  bool ready_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace sonaquill
