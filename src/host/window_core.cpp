/*
 * Keeps window and page state common to all backends and routes messages between pages and the
 * bridge. The constructor parses the application origin and an optional development server origin,
 * picks the start origin, and builds a PageBridge whose sends are posted to the backend. Backends
 * report window opening, view readiness, new documents, closing and page messages. WindowCore
 * gives each document a page id and tells the bridge when a page goes. It signals ready once
 * started with all open views ready, and quits when no window is left open.
 */
#include "host/window_core.h"

#include <algorithm>
#include <utility>

#include "common/fatal.h"

namespace sonaquill {
namespace {

// How a refusal names a frame without an origin of its own: its address up to any query or
// fragment, at most this many characters (a data: address can be the size of a page).
constexpr std::size_t kShownAddressLength = 80;

std::string shown_address(std::string_view uri) {
  // Example: a data: address is cut at its first '?' or '#' and to 80 characters. When neither is
  // present, find_first_of gives npos and min picks the length limit.
  std::string_view shown = uri.substr(0, std::min(uri.find_first_of("?#"), kShownAddressLength));
  return shown.empty() ? std::string("an empty address") : std::string(shown);
}

}  // namespace

WindowCore::WindowCore(const AppConfig& config, std::string_view app_origin, EventLoopCallbacks callbacks,
                       Backend backend)
    : assets_(config.assets),
      data_folder_name_(config.identifier.empty() ? std::string("sonaquill") : config.identifier),
      callbacks_(std::move(callbacks)),
      backend_(std::move(backend)) {
  auto app = parse_origin(app_origin);
  if (!app || !app->rest.empty()) fatal_stop("invalid application origin " + std::string(app_origin));
  app_origin_ = app->origin;
  start_origin_ = origin_text(app_origin_);
  if (config.dev_url) {
    auto dev = parse_origin(*config.dev_url);
    if (!dev) fatal_stop("invalid development server address " + *config.dev_url);
    dev_origin_ = dev->origin;
    // With a development server, start URLs use its origin, while asset_path still serves only the
    // application origin.
    start_origin_ = origin_text(*dev_origin_);
  }
  bridge_ = std::make_unique<PageBridge>(config.permissions, [this](PageBridge::PageId page, std::string envelope) {
    backend_.post([this, page, envelope = std::move(envelope)] { deliver_to_page(page, envelope); });
  });
  bridge_->attach(callbacks_.call);
}

WindowCore::~WindowCore() = default;

bool WindowCore::is_own_page(std::string_view uri) const {
  auto parsed = parse_origin(uri);
  return parsed && (parsed->origin == app_origin_ || parsed->origin == dev_origin_);
}

// Every about: address may load, including about:srcdoc. Such frames are never own pages in
// caller, so their calls are refused.
bool WindowCore::may_load(std::string_view uri) const { return uri.starts_with("about:") || is_own_page(uri); }

std::optional<std::string> WindowCore::asset_path(std::string_view uri) const {
  auto parsed = parse_origin(uri);
  if (!parsed || parsed->origin != app_origin_) return std::nullopt;
  std::string path(parsed->rest.starts_with('/') ? "" : "/");
  path += parsed->rest;
  return path;
}

std::optional<ServedAsset> WindowCore::serve(std::string_view path) const { return serve_asset(*assets_, path); }

std::string WindowCore::start_url(const MainWindowConfig& window) const { return start_origin_ + "/" + window.url; }

std::string WindowCore::data_folder_name() const { return data_folder_name_; }

WindowCore::WindowId WindowCore::window_opened(const MainWindowConfig& window) {
  windows_.push_back(Window{window.label});
  // A window's id is its index in windows_. Entries are never removed, so ids stay valid after a
  // window closes.
  return windows_.size() - 1;
}

void WindowCore::view_ready(WindowId window) {
  windows_.at(window).view_ready = true;
  ready_if_all_views_are();
}

void WindowCore::start() {
  started_ = true;
  // With no open window, ready still fires before the zero exit, since no open view is waiting.
  if (std::none_of(windows_.begin(), windows_.end(), [](const Window& w) { return w.open; })) {
    ready_if_all_views_are();
    quit(0);
    return;
  }
  ready_if_all_views_are();
}

void WindowCore::ready_if_all_views_are() {
  if (!started_ || ready_ || quitting_) return;
  if (std::any_of(windows_.begin(), windows_.end(), [](const Window& w) { return w.open && !w.view_ready; })) return;
  ready_ = true;
  if (callbacks_.ready) callbacks_.ready();
}

void WindowCore::document_started(WindowId window) {
  Window& w = windows_.at(window);
  // A page id of 0 means no document. The previous document's listeners are dropped before the
  // window takes a new id.
  if (w.page != 0) bridge_->forget_page(w.page);
  w.page = next_page_++;
}

void WindowCore::window_closed(WindowId window) {
  Window& w = windows_.at(window);
  if (!w.open) return;
  w.open = false;
  // exchange sets the page to 0, so a repeated close or a late message checked in receive finds no
  // page.
  if (w.page != 0) bridge_->forget_page(std::exchange(w.page, 0));
  if (std::none_of(windows_.begin(), windows_.end(), [](const Window& other) { return other.open; })) quit(0);
}

void WindowCore::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  // Only the first quit's code is kept. Later calls, such as a last window_closed after an
  // explicit quit, change nothing.
  exit_code_ = code;
  if (backend_.quit) backend_.quit(code);
}

CallerPage WindowCore::caller(const Window& window, std::string_view frame_uri) const {
  CallerPage page;
  page.window_label = window.label;
  page.local = is_own_page(frame_uri);
  auto parsed = parse_origin(frame_uri);
  page.origin = parsed ? origin_text(parsed->origin) : shown_address(frame_uri);
  return page;
}

void WindowCore::receive(WindowId window, std::string_view frame_uri, std::string_view message, Reply reply) {
  const Window& w = windows_.at(window);
  if (!w.open || w.page == 0) return;  // a late message of a window or document that is gone
  const PageBridge::PageId page = w.page;
  // Answers may come from any thread; they reach the page on this one.
  PageBridge::Reply answer = [this, page, reply = std::move(reply)](std::string envelope) {
    backend_.post([this, page, reply, envelope = std::move(envelope)] {
      if (reply) {
        reply(envelope);
      } else {
        deliver_to_page(page, envelope);
      }
    });
  };
  bridge_->receive(page, caller(w, frame_uri), message, std::move(answer));
}

void WindowCore::emit(std::string_view event, std::string_view payload_json) { bridge_->emit(event, payload_json); }

void WindowCore::deliver_to_page(PageBridge::PageId page, const std::string& envelope) {
  for (WindowId id = 0; id < windows_.size(); ++id) {
    // Open state and page are checked at delivery time, so envelopes for a document that has since
    // been replaced or closed are dropped.
    if (windows_[id].open && windows_[id].page == page) backend_.deliver(id, envelope);
  }
}

}  // namespace sonaquill
