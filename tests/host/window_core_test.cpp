#include "host/window_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"

namespace sonaquill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kGtkOrigin = "sonaquill://localhost";
constexpr std::string_view kWebView2Origin = "http://sonaquill.localhost";

AppConfig product_config() { return build_context(empty_asset_table()); }

// A core over a backend that records what it is asked to do; posted tasks run when the test
// says, as a UI loop would run them later.
struct CoreFixture {
  explicit CoreFixture(AppConfig app_config = product_config(), std::string_view origin = kGtkOrigin)
      : config(std::move(app_config)) {
    EventLoopCallbacks callbacks;
    callbacks.ready = [this] { ++ready; };
    callbacks.call = [this](const CommandCall& call) {
      calls.push_back(call.name);
      call.responder.answer(reply_null());
    };
    WindowCore::Backend backend;
    backend.post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    backend.deliver = [this](WindowCore::WindowId window, const std::string& envelope) {
      delivered.emplace_back(window, nlohmann::json::parse(envelope));
    };
    backend.quit = [this](int code) { quits.push_back(code); };
    core = std::make_unique<WindowCore>(config, origin, std::move(callbacks), std::move(backend));
  }

  void run_posted() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  // A window whose view is ready and which shows its first document.
  WindowCore::WindowId open_window(const std::string& label = "main") {
    MainWindowConfig window;
    window.label = label;
    WindowCore::WindowId id = core->window_opened(window);
    core->view_ready(id);
    core->document_started(id);
    return id;
  }

  // The answer to one call from `frame` in `window`, through the backend's own reply channel.
  std::optional<nlohmann::json> call(WindowCore::WindowId window, std::string_view frame, const std::string& message) {
    std::optional<nlohmann::json> reply;
    core->receive(window, frame, message,
                  [&reply](const std::string& envelope) { reply = nlohmann::json::parse(envelope); });
    run_posted();
    return reply;
  }

  AppConfig config;
  std::unique_ptr<WindowCore> core;
  int ready = 0;
  std::vector<std::string> calls;
  std::deque<std::function<void()>> tasks;
  std::vector<std::pair<WindowCore::WindowId, nlohmann::json>> delivered;
  std::vector<int> quits;
};

// Which addresses are the application's own: the backend's origin and, in a development build,
// the development server's, compared as browsers compare origins; never a look-alike.
TEST(WindowCore, OwnPagesAreThoseOfTheApplicationsOriginOnly) {
  AppConfig dev = product_config();
  dev.dev_url = "http://127.0.0.1:1420";
  CoreFixture gtk;
  CoreFixture webview2(product_config(), kWebView2Origin);
  CoreFixture development(dev, kWebView2Origin);

  struct Case {
    const CoreFixture& fixture;
    std::string_view uri;
    bool own;
  };
  const Case cases[] = {
      {gtk, "sonaquill://localhost/index.html", true},
      {gtk, "sonaquill://localhost", true},
      {gtk, "sonaquill://localhost?x=1#top", true},
      {gtk, "SONAQUILL://LocalHost/index.html", true},  // scheme and host have no case
      {gtk, "sonaquill://localhost.evil/", false},
      {gtk, "sonaquill://localhost.evil.example/index.html", false},
      {gtk, "sonaquill://localhost:80/", false},  // no default port for this scheme
      {gtk, "sonaquill://evil@localhost/", false},
      {gtk, "sonaquill://localhost@evil/", false},
      {gtk, "sonaquill://localhost\t/", false},
      {gtk, "sonaquill:localhost/index.html", false},
      {gtk, "sonaquill:///index.html", false},
      {gtk, "http://sonaquill.localhost/", false},  // the other backend's origin
      {gtk, "about:srcdoc", false},
      {gtk, "about:blank", false},
      {gtk, "data:text/html,<script>sonaquill://localhost/</script>", false},
      {gtk, "blob:sonaquill://localhost/6c1c2ab7", false},
      {gtk, "javascript:alert(1)", false},
      {gtk, "null", false},
      {gtk, "", false},
      {gtk, "file:///index.html", false},
      {webview2, "http://sonaquill.localhost/index.html", true},
      {webview2, "http://sonaquill.localhost:80/index.html", true},  // the default port
      {webview2, "HTTP://Sonaquill.LOCALHOST", true},
      {webview2, "http://sonaquill.localhost:8080/", false},
      {webview2, "http://sonaquill.localhost:99999/", false},
      {webview2, "https://sonaquill.localhost/", false},
      {webview2, "http://sonaquill.localhost./", false},
      {webview2, "http://sonaquill.localhost.evil/", false},
      {webview2, "http://sonaquill.localhost.example.com/", false},
      {webview2, "http://sonaquill.localhost@example.com/", false},
      {webview2, "http://user:pass@sonaquill.localhost/", false},
      {webview2, "http://example.com/http://sonaquill.localhost/", false},
      {webview2, "http://example.com\\@sonaquill.localhost/", false},
      {webview2, "http://127.0.0.1:1420/", false},  // no development server in the product
      {development, "http://127.0.0.1:1420/index.html", true},
      {development, "http://sonaquill.localhost/index.html", true},
      {development, "http://127.0.0.1:1421/", false},
      {development, "http://localhost:1420/", false},
      {development, "http://127.0.0.1:1420.evil/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fixture.core->is_own_page(c.uri), c.own) << c.uri;
    EXPECT_EQ(c.fixture.core->may_load(c.uri), c.own || c.uri.starts_with("about:")) << c.uri;
  }

  // Files are served for the application's origin only, by the request path after it.
  struct PathCase {
    std::string_view uri;
    std::optional<std::string> path;
  };
  const PathCase paths[] = {
      {"http://sonaquill.localhost", "/"},
      {"http://sonaquill.localhost/", "/"},
      {"HTTP://SONAQUILL.localhost/assets/index.js?v=2#top", "/assets/index.js?v=2#top"},
      {"http://sonaquill.localhost?x=1", "/?x=1"},
      {"http://sonaquill.localhost.example.com/", std::nullopt},
      {"http://127.0.0.1:1420/index.html", std::nullopt},  // the development server serves itself
  };
  for (const PathCase& c : paths) EXPECT_EQ(development.core->asset_path(c.uri), c.path) << c.uri;
}

TEST(WindowCore, StartAddressAndDataFolderComeFromTheConfiguration) {
  AppConfig dev = product_config();
  dev.dev_url = "http://127.0.0.1:1420";
  AppConfig unnamed = product_config();
  unnamed.identifier.clear();
  MainWindowConfig window;
  window.url = "index.html";

  EXPECT_EQ(CoreFixture().core->start_url(window), "sonaquill://localhost/index.html");
  EXPECT_EQ(CoreFixture(product_config(), kWebView2Origin).core->start_url(window),
            "http://sonaquill.localhost/index.html");
  EXPECT_EQ(CoreFixture(dev, kWebView2Origin).core->start_url(window), "http://127.0.0.1:1420/index.html");
  EXPECT_EQ(CoreFixture().core->data_folder_name(), "app.sonaquill.mix");
  EXPECT_EQ(CoreFixture(unnamed).core->data_folder_name(), "sonaquill");
}

// The calling frame decides: a frame the page made (about:srcdoc, sandboxed or not) or a frame
// of another origin gets every call refused with a text, and nothing of it reaches the loop or
// registers a listener, although the window shows the application's page.
TEST(WindowCore, OnlyFramesOfTheApplicationsOriginReachAnything) {
  CoreFixture f;
  WindowCore::WindowId main = f.open_window();
  const std::string listen =
      R"({"id":7,"cmd":"host:event.listen","args":{"event":"device-state-changed","target":"any","handler":3}})";

  struct Case {
    std::string_view frame;
    std::string message;
    const char* refusal;  // nullptr: served
  };
  const Case cases[] = {
      {"sonaquill://localhost/index.html", R"({"id":1,"cmd":"get_settings"})", nullptr},
      {"about:srcdoc", R"({"id":2,"cmd":"get_settings"})",
       "get_settings not allowed on window \"main\" for the page at about:srcdoc"},
      {"about:srcdoc", listen, "host:event.listen not allowed on window \"main\" for the page at about:srcdoc"},
      {"sonaquill://localhost.evil/frame.html", listen,
       "host:event.listen not allowed on window \"main\" for the page at sonaquill://localhost.evil"},
      {"http://127.0.0.1:8000/x?secret=1", R"({"id":3,"cmd":"host:opener.open_url","args":{"url":"https://x.org"}})",
       "host:opener.open_url not allowed on window \"main\" for the page at http://127.0.0.1:8000"},
      {"data:text/html,<p>x</p>?q", R"({"id":4,"cmd":"install_virtual_speaker_driver"})",
       "install_virtual_speaker_driver not allowed on window \"main\" for the page at data:text/html,<p>x</p>"},
  };
  for (const Case& c : cases) {
    auto reply = f.call(main, c.frame, c.message);
    ASSERT_TRUE(reply) << c.frame;
    if (c.refusal) {
      EXPECT_EQ((*reply)["ok"], false) << c.frame;
      EXPECT_EQ((*reply)["error"], c.refusal) << c.frame;
    } else {
      EXPECT_EQ((*reply)["ok"], true) << c.frame << ": " << *reply;
    }
  }
  EXPECT_THAT(f.calls, ElementsAre("get_settings"));
  f.core->emit("device-state-changed", "null");
  f.run_posted();
  EXPECT_THAT(f.delivered, IsEmpty()) << "no listener of a foreign frame was registered";
}

// Each window's current document gets the replies and events meant for it; a document that
// was replaced (navigated, reloaded) or a window that closed gets nothing more.
TEST(WindowCore, RepliesAndEventsReachOnlyTheDocumentThatIsStillShown) {
  CoreFixture f;
  WindowCore::WindowId first = f.open_window();
  WindowCore::WindowId second = f.open_window();
  constexpr std::string_view kPage = "sonaquill://localhost/index.html";
  auto listen = [&](WindowCore::WindowId window, int handler) {
    auto reply = f.call(window, kPage,
                        R"({"id":1,"cmd":"host:event.listen","args":{"event":"e","target":"any","handler":)" +
                            std::to_string(handler) + "}}");
    ASSERT_TRUE(reply && (*reply)["ok"] == true);
  };
  listen(first, 11);
  listen(second, 22);

  f.core->emit("e", "null");  // any thread; delivered on the UI thread
  EXPECT_THAT(f.delivered, IsEmpty());
  f.run_posted();
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered[0].first, first);
  EXPECT_EQ(f.delivered[0].second["callback"], 11);
  EXPECT_EQ(f.delivered[1].first, second);

  // Without a reply channel of the backend's, a reply goes to the window's document, unless that
  // document was replaced before the answer arrived.
  f.delivered.clear();
  f.core->receive(first, kPage, R"({"id":5,"cmd":"get_settings"})");
  f.core->receive(second, kPage, R"({"id":6,"cmd":"get_settings"})");
  f.core->document_started(second);
  f.run_posted();
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].first, first);
  EXPECT_EQ(f.delivered[0].second["id"], 5);

  f.delivered.clear();
  f.core->window_closed(first);
  f.core->emit("e", "null");
  f.run_posted();
  EXPECT_THAT(f.delivered, IsEmpty()) << "the replaced document's and the closed window's listeners are gone";
  EXPECT_FALSE(f.call(first, kPage, R"({"id":9,"cmd":"get_settings"})")) << "a closed window's late message";
}

TEST(WindowCore, ReadyOnceEveryViewIsAndTheLoopEndsWithTheFirstCode) {
  MainWindowConfig window;
  {
    CoreFixture f;
    WindowCore::WindowId a = f.core->window_opened(window);
    WindowCore::WindowId b = f.core->window_opened(window);
    f.core->start();
    f.core->view_ready(a);
    EXPECT_EQ(f.ready, 0) << "a view is still being made";
    f.core->view_ready(b);
    EXPECT_EQ(f.ready, 1);
    f.core->window_closed(a);
    EXPECT_THAT(f.quits, IsEmpty());
    f.core->window_closed(b);
    f.core->window_closed(b);
    EXPECT_THAT(f.quits, ElementsAre(0));
    EXPECT_EQ(f.core->exit_code(), 0);
  }
  {
    CoreFixture f;  // a backend that cannot make its view ends the loop before the ready callback
    WindowCore::WindowId a = f.core->window_opened(window);
    f.core->start();
    f.core->quit(3);
    f.core->window_closed(a);
    f.core->view_ready(a);
    EXPECT_EQ(f.ready, 0);
    EXPECT_THAT(f.quits, ElementsAre(3));
    EXPECT_EQ(f.core->exit_code(), 3);
  }
  {
    CoreFixture f;  // no window at the start: ready, then the loop ends at once
    f.core->start();
    EXPECT_EQ(f.ready, 1);
    EXPECT_THAT(f.quits, ElementsAre(0));
  }
}

}  // namespace
}  // namespace sonaquill
