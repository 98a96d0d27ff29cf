/*
 * Hosts the program's web windows with GTK and WebKitGTK. run() opens the display and builds a
 * WindowCore whose backend posts tasks to the GTK loop, delivers envelopes into a page and quits
 * the loop. It then sets up one web context with per-application data folders and the custom
 * scheme, opens the start windows and runs gtk_main. Each View ties one GTK window to a WindowCore
 * id. Page messages travel from the relay's script world to on_message and then to the core with a
 * reply closure; replies go back through PendingReply, and pushed envelopes go through deliver.
 * live_core is the atomic copy of the core that calls from outside the loop read.
 */
#include "adapters/linux/window/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "host/init_script.h"
#include "host/window_core.h"

namespace sonaquill {
namespace {

constexpr const char* kScheme = "sonaquill";
constexpr const char* kMessageHandler = "sonaquill";
// The script world of the bridge's relay; the message handler exists in this world alone.
constexpr const char* kBridgeWorld = "sonaquill-bridge";

// True only while this thread holds the default main context, which the GTK loop thread does while
// it runs. Before gtk_main starts, it is false even on the main thread.
bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `task` on the UI thread's loop later, from any thread.
void post_to_ui(std::function<void()> task) {
  // The task is copied to the heap and runs once, since the source removes itself. The destroy
  // notify deletes the copy after it runs, or if the source goes away unrun.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One message's reply channel: WebKit's reply object with the JS context of the message,
// which replies reuse (a fresh context per reply costs about a millisecond). Released on the
// UI thread whatever thread drops the last reference.
class PendingReply {
 public:
  // Takes its own references to both, so a reply can still be sent after the signal handler has
  // returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Copies the pointers into locals, so a posted release does not touch this object after it has
  // been destroyed.
  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_ui_thread()) {
      release();
    } else {
      post_to_ui(release);
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // UI thread.
  void send(const std::string& envelope) {
    // The envelope becomes a JS string in the message's own context.
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// The two sides of the bridge's transport (webkit_transport.js, webkit_relay.js), embedded at
// build time.
extern const std::string_view kWebKitTransport;
extern const std::string_view kWebKitRelay;

// Everything the GTK and WebKit callbacks reach goes through raw pointers into this object. It
// lives behind a unique_ptr, so its address never changes.
struct GtkWebWindow::State {
  // Each View is heap-allocated, so the pointer handed to its signals stays valid as `views`
  // grows.
  struct View {
    State* state = nullptr;
    WindowCore::WindowId id = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;  // destroyed with its window
  };

  GtkWebWindow* owner = nullptr;
  GtkWindowProbe probe;
  AppConfig config;
  std::unique_ptr<WindowCore> core;  // made by run(); the views reach it only from then on
  // Null until run() has built the core. emit and on_message read it and do nothing while it is
  // null.
  std::atomic<WindowCore*> live_core{nullptr};
  // deliver treats a WindowId as the position of its View in this vector.
  std::vector<std::unique_ptr<View>> views;  // indexed by WindowCore::WindowId

  // UI thread. Hands an envelope to the window's document by running the init script's entry.
  void deliver(WindowCore::WindowId window, const std::string& envelope) {
    // An id out of range, or a window whose destroy handler cleared web_view, drops the envelope.
    WebKitWebView* web_view = window < views.size() ? views[window]->web_view : nullptr;
    if (!web_view) return;
    std::string script = delivery_script(envelope);
    // Nothing awaits the script: no cancellable, no callback, and no result is read.
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);

  void open(const MainWindowConfig& window, WebKitWebContext* context, const std::string& page_script);
};

void GtkWebWindow::State::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as "/".
  auto served = state->core->serve(path ? path : "/");

  guint status = 200;
  std::string_view mime = "text/plain";
  // The heap body is owned by the GBytes from here on and deleted by its free function when the
  // last reference drops, so it outlives this call while the stream is read.
  auto* body = new std::vector<std::uint8_t>();
  if (served) {
    mime = served->mime_type;
    *body = std::move(served->bytes);
  } else {
    // Every failure from the core becomes a 404 with the plain text "not found".
    status = 404;
    constexpr std::string_view text = "not found";
    body->assign(text.begin(), text.end());
  }
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // Copied because the MIME type is a string_view and WebKit needs a NUL-terminated string.
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkWebWindow::State::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  auto* view = static_cast<View*>(data);
  // Messages that arrive before run() has published the core are not handled.
  WindowCore* core = view->state->live_core.load();
  // Returning FALSE tells WebKit no reply will come; non-string messages are treated the same way.
  if (!core || !jsc_value_is_string(value)) return FALSE;
  char* chars = jsc_value_to_string(value);
  const std::string text = chars;
  g_free(chars);
  // The relay's form: the calling frame's address, a line break, the message.
  const std::size_t cut = text.find('\n');
  // Only the first line break splits. "F\nM\nN" gives frame "F" and message "M\nN"; text without a
  // break gives an empty frame and the whole text as the message.
  const std::string_view frame = cut == std::string::npos ? std::string_view() : std::string_view(text).substr(0, cut);
  const std::string_view message =
      cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);

  // Shared, so copies of the reply closure can outlive this handler; the reply is released when
  // the last copy goes.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  core->receive(view->id, frame, message, [pending](const std::string& envelope) { pending->send(envelope); });
  // TRUE keeps the reply open for the core to answer later.
  return TRUE;
}

gboolean GtkWebWindow::State::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  // Requests for a new window are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // FALSE lets the navigation proceed as normal; anything the core refuses is ignored. A missing
  // URI is judged as the empty string.
  if (view->state->core->may_load(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebWindow::State::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<View*>(data);
  State* state = view->state;
  // Fires for every committed load in this view, reloads included.
  if (event == WEBKIT_LOAD_COMMITTED) {
    state->core->document_started(view->id);
  } else if (event == WEBKIT_LOAD_FINISHED && state->probe.page_loaded) {
    state->probe.page_loaded(*state->owner);
  }
}

void GtkWebWindow::State::open(const MainWindowConfig& window, WebKitWebContext* context,
                               const std::string& page_script) {
  auto view = std::make_unique<View>();
  view->state = this;

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(top);
  gtk_window_set_title(gtk, window.title.c_str());
  gtk_window_set_default_size(gtk, int(window.width), int(window.height));
  GdkGeometry geometry{};
  int hints = 0;
  // Either limit alone sets the hint; the other stays 0 from the zeroed geometry.
  if (window.min_width > 0 || window.min_height > 0) {
    geometry.min_width = int(window.min_width);
    geometry.min_height = int(window.min_height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (window.max_width > 0 || window.max_height > 0) {
    // An unset side means no limit: max_width 800 with max_height 0 gives 800 by G_MAXINT.
    geometry.max_width = window.max_width > 0 ? int(window.max_width) : G_MAXINT;
    geometry.max_height = window.max_height > 0 ? int(window.max_height) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_position(gtk, window.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(gtk, window.resizable);
  gtk_window_set_decorated(gtk, window.decorated);
  gtk_window_set_keep_above(gtk, window.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, window.skip_taskbar);
  gtk_window_set_focus_on_map(gtk, window.focused);
  if (window.maximized) gtk_window_maximize(gtk);
  if (window.fullscreen) gtk_window_fullscreen(gtk);
  if (config.window_icon) {
    // A logo that does not decode leaves the window without an icon.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto& png = config.window_icon->bytes;
    // Decoding finishes only on close. When the write fails, close is still called before the
    // loader is dropped; the window takes its own reference to the icon.
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(gtk, icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Every frame gets the bridge's objects and its relay; the message handler is reachable
  // from the relay's world alone, so a frame cannot post to the host without its address.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Copied for a NUL-terminated string.
  const std::string relay(kWebKitRelay);
  // The relay runs in the isolated kBridgeWorld and the page script in the page's own world. Both
  // run in every frame at document start.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr),
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
  };
  for (WebKitUserScript* user_script : scripts) {
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The signal is connected for this handler name before the handler is registered. Its user data
  // is the View, which stays at the same address after the push below.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), view.get());
  // Registered in kBridgeWorld only, so page scripts in the default world cannot reach it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, kBridgeWorld);

  // Every view shares the one web context made by run(), but each has its own content manager.
  view->web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
  // Developer tools are on only when a dev URL is configured.
  webkit_settings_set_enable_developer_extras(settings, config.dev_url.has_value());
  // The page is small and mostly still: painting it on the CPU draws the first page sooner
  // (about 0.4 s under Xvfb, where GL is software) and costs nothing while nothing changes.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
  // A page that closes itself destroys its whole toplevel window.
  g_signal_connect_swapped(view->web_view, "close", G_CALLBACK(gtk_widget_destroy), top);
  // Clears the View's pointers so deliver, evaluate, present and close skip it, then tells the
  // core. The View stays in the vector, so the positions of later windows do not shift.
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* closed = static_cast<View*>(data);
                     closed->window = nullptr;
                     closed->web_view = nullptr;
                     closed->state->core->window_closed(closed->id);
                   }),
                   view.get());
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view->web_view));
  view->window = top;
  // The id comes from the core before the View is pushed, and deliver relies on the two matching.
  view->id = core->window_opened(window);
  // The view exists and loads its start page from here on.
  core->view_ready(view->id);

  const std::string url = core->start_url(window);
  // Loading starts before the window is shown; hidden windows load too.
  webkit_web_view_load_uri(view->web_view, url.c_str());
  if (window.visible) gtk_widget_show_all(top);
  // Pushed last; the signal handlers already hold view.get(), and moving the unique_ptr keeps that
  // address.
  views.push_back(std::move(view));
}

// The back pointer lets the load probe report this window to its callback.
GtkWebWindow::GtkWebWindow(GtkWindowProbe probe) : state_(std::make_unique<State>()) {
  state_->owner = this;
  state_->probe = std::move(probe);
}

GtkWebWindow::~GtkWebWindow() = default;

int GtkWebWindow::run(const AppConfig& config, EventLoopCallbacks callbacks) {
  State& state = *state_;
  // Kept in State because the core and open() read it after the caller's copy may be gone.
  state.config = config;

  // WebKit names its data folders after the program and keeps them apart per application.
  g_set_prgname(config.package_name.empty() ? "sonaquill" : config.package_name.c_str());
  // Without a display the program stops here.
  if (!gtk_init_check(nullptr, nullptr)) fatal_stop("failed to open the display for the main window");

  WindowCore::Backend backend;
  backend.post = post_to_ui;
  backend.deliver = [&state](WindowCore::WindowId window, const std::string& envelope) {
    state.deliver(window, envelope);
  };
  // Quits only from inside gtk_main; the exit code itself stays with the core, which run()
  // returns.
  backend.quit = [](int) {
    if (gtk_main_level() > 0) gtk_main_quit();
  };
  state.core = std::make_unique<WindowCore>(state.config, kAppOrigin, std::move(callbacks), std::move(backend));
  // Published only after the core is fully built, so other threads never see a partial one.
  state.live_core.store(state.core.get());

  const std::string name = state.core->data_folder_name();
  // The folders come from the core's name under the XDG data and cache folders; name "x" gives
  // "<data dir>/x" and "<cache dir>/x".
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, &State::serve, &state, nullptr);

  // One page script, built from the transport, serves every window.
  const std::string page_script = init_script(kWebKitTransport);
  for (const MainWindowConfig& window : config.windows) {
    // Only windows marked create_at_start are opened here.
    if (window.create_at_start) state.open(window, context, page_script);
  }
  state.core->start();
  // The loop runs unless the start already ended it (no window to show).
  if (state.core->exit_code() == 0 &&
      std::any_of(state.views.begin(), state.views.end(), [](const auto& view) { return view->window != nullptr; })) {
    gtk_main();
  }
  return state.core->exit_code();
}

std::expected<void, std::string> GtkWebWindow::emit(std::string_view event, std::string_view payload_json) {
  // Before run(), the event is dropped and the call still reports success.
  if (WindowCore* core = state_->live_core.load()) core->emit(event, payload_json);
  return {};
}

void GtkWebWindow::post(std::function<void()> task) { post_to_ui(std::move(task)); }

void GtkWebWindow::evaluate(const std::string& body,
                            std::function<void(std::expected<std::string, std::string>)> done) {
  // Only the first view is ever used; once it is closed, evaluation fails with "no window".
  if (state_->views.empty() || !state_->views.front()->web_view) {
    done(std::unexpected(std::string("no window")));
    return;
  }
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  // The body runs as an async function with no arguments. `done` goes to the heap and is freed by
  // the unique_ptr in the callback.
  webkit_web_view_call_async_javascript_function(
      state_->views.front()->web_view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*done)(std::unexpected(std::move(text)));
          return;
        }
        // The result comes back as JSON text: {a: 1} gives {"a":1}. Undefined, and values the
        // conversion cannot express, give "null".
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
      },
      new Done(std::move(done)));
}

void GtkWebWindow::present() {
  // Posted so that any thread may call it; each window that still exists is brought forward.
  post_to_ui([state = state_.get()] {
    for (auto& view : state->views) {
      if (view->window) gtk_window_present(GTK_WINDOW(view->window));
    }
  });
}

// Destroys each live window at once; the destroy handler of each one tells the core.
void GtkWebWindow::close() {
  for (auto& view : state_->views) {
    if (view->window) gtk_widget_destroy(view->window);
  }
}

}  // namespace sonaquill
