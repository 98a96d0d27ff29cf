#include "adapters/win32/window/webview2_view.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/win32/system/wide_text.h"
#include "app/app_context.h"

namespace sonaquill::win32::test {
namespace {

// The runtime's event arguments, played by objects of the test: they hand out their texts as
// the runtime does (CoTaskMemAlloc'd copies the receiver frees) and record what they are told.
// They live on the test's stack, so their reference counts are not kept.
template <class Self>
constexpr webview2::UnknownSlots<Self> kStackObject = {
    [](Self*, const IID*, void** result) -> HRESULT {
      *result = nullptr;
      return E_NOINTERFACE;
    },
    [](Self*) -> ULONG { return 1; },
    [](Self*) -> ULONG { return 1; },
};

wchar_t* runtime_text(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// A getter slot of a stand-in: a runtime copy of its member `text`.
template <class StandIn, std::wstring StandIn::* text, class Self>
HRESULT STDMETHODCALLTYPE hand_out(Self* self, wchar_t** result) {
  *result = runtime_text(static_cast<StandIn*>(self)->*text);
  return S_OK;
}

struct StandInNavigation : webview2::NavigationStartingArgs {
  explicit StandInNavigation(std::string_view uri) : NavigationStartingArgs{&kFunctions}, uri(to_wide(uri)) {}
  std::wstring uri;
  bool cancelled = false;

  static constexpr webview2::NavigationStartingArgsFunctions kFunctions = {
      kStackObject<webview2::NavigationStartingArgs>,
      hand_out<StandInNavigation, &StandInNavigation::uri>,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](webview2::NavigationStartingArgs* self, BOOL cancel) -> HRESULT {
        static_cast<StandInNavigation*>(self)->cancelled = cancel;
        return S_OK;
      },
      nullptr,
  };
};

// A message posted by the document at `source`; without `text` it is not a string (an object
// the page posted), which the runtime refuses to hand out as one.
struct StandInMessage : webview2::WebMessageReceivedArgs {
  StandInMessage(std::string_view source, std::optional<std::string_view> text)
      : WebMessageReceivedArgs{&kFunctions}, source(to_wide(source)) {
    if (text) this->text = to_wide(*text);
  }
  std::wstring source;
  std::optional<std::wstring> text;

  static constexpr webview2::WebMessageReceivedArgsFunctions kFunctions = {
      kStackObject<webview2::WebMessageReceivedArgs>,
      hand_out<StandInMessage, &StandInMessage::source>,
      nullptr,
      [](webview2::WebMessageReceivedArgs* self, wchar_t** message) -> HRESULT {
        auto* args = static_cast<StandInMessage*>(self);
        *message = args->text ? runtime_text(*args->text) : nullptr;
        return args->text ? S_OK : E_INVALIDARG;
      },
  };
};

struct StandInRequest : webview2::WebResourceRequest {
  StandInRequest(std::string_view uri, std::string_view method)
      : WebResourceRequest{&kFunctions}, uri(to_wide(uri)), method(to_wide(method)) {}
  std::wstring uri;
  std::wstring method;

  static constexpr webview2::WebResourceRequestFunctions kFunctions = {
      kStackObject<webview2::WebResourceRequest>,
      hand_out<StandInRequest, &StandInRequest::uri>,
      nullptr,
      hand_out<StandInRequest, &StandInRequest::method>,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
};

// The response the environment made for the view from its parts.
struct Answer {
  int status = 0;
  std::wstring headers;
  std::string body;
};

struct StandInResponse : webview2::WebResourceResponse {
  StandInResponse() : WebResourceResponse{&kStackObject<webview2::WebResourceResponse>} {}
};

struct StandInRequestedArgs : webview2::WebResourceRequestedArgs {
  StandInRequestedArgs(std::string_view uri, std::string_view method, StandInResponse& made)
      : WebResourceRequestedArgs{&kFunctions}, request(uri, method), made(made) {}
  StandInRequest request;
  StandInResponse& made;
  bool given = false;

  static constexpr webview2::WebResourceRequestedArgsFunctions kFunctions = {
      kStackObject<webview2::WebResourceRequestedArgs>,
      [](webview2::WebResourceRequestedArgs* self, webview2::WebResourceRequest** request) -> HRESULT {
        *request = &static_cast<StandInRequestedArgs*>(self)->request;
        return S_OK;
      },
      nullptr,
      [](webview2::WebResourceRequestedArgs* self, webview2::WebResourceResponse* response) -> HRESULT {
        auto* args = static_cast<StandInRequestedArgs*>(self);
        args->given = response == &args->made;
        return S_OK;
      },
      nullptr,
      nullptr,
  };
};

struct StandInEnvironment : webview2::Environment {
  StandInEnvironment() : Environment{&kFunctions} {}
  StandInResponse response;
  std::optional<Answer> made;

  static constexpr webview2::EnvironmentFunctions kFunctions = {
      kStackObject<webview2::Environment>,
      nullptr,
      [](webview2::Environment* self, IStream* content, int status, const wchar_t*, const wchar_t* headers,
         webview2::WebResourceResponse** response) -> HRESULT {
        auto* environment = static_cast<StandInEnvironment*>(self);
        Answer answer;
        answer.status = status;
        answer.headers = headers ? headers : L"";
        if (content != nullptr) {
          char chunk[256];
          ULONG read = 0;
          while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0) answer.body.append(chunk, read);
        }
        environment->made = answer;
        *response = &environment->response;
        return S_OK;
      },
      nullptr,
      nullptr,
      nullptr,
  };
};

// A window core over the product's configuration and this backend's origin, with a loop that
// records the calls reaching it and a window that records the envelopes handed to its
// document; posted tasks run when the test says, as the window thread would run them later.
struct CoreFixture {
  explicit CoreFixture(const AssetTable& assets = empty_asset_table()) : config(build_context(assets)) {
    EventLoopCallbacks callbacks;
    callbacks.call = [this](CommandCall call) {
      calls.push_back(call.name);
      call.responder.answer(reply_null());
    };
    WindowCore::Backend backend;
    backend.post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    backend.deliver = [this](WindowCore::WindowId, const std::string& envelope) {
      delivered.push_back(nlohmann::json::parse(envelope));
    };
    backend.quit = [](int) {};
    core = std::make_unique<WindowCore>(config, kWebViewOrigin, std::move(callbacks), std::move(backend));
    window = core->window_opened(config.windows.at(0));
    core->view_ready(window);
    core->start();
  }

  void run_posted() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  // Whether the view let the window's top-level document go to `uri`; the new document
  // starts (ContentLoading) only when `commit`.
  bool navigate(std::string_view uri, bool commit = true) {
    StandInNavigation args(uri);
    EXPECT_EQ(start_navigation(*core, &args), S_OK);
    if (!args.cancelled && commit) core->document_started(window);
    return !args.cancelled;
  }

  void post(std::string_view source, std::optional<std::string_view> text) {
    StandInMessage args(source, text);
    EXPECT_EQ(pass_web_message(*core, window, &args), S_OK);
  }

  // The replies the window's document got, by call id.
  std::map<int, nlohmann::json> replies() const {
    std::map<int, nlohmann::json> by_id;
    for (const auto& envelope : delivered) {
      if (envelope.contains("id")) by_id[envelope["id"].get<int>()] = envelope;
    }
    return by_id;
  }

  AppConfig config;
  std::unique_ptr<WindowCore> core;
  WindowCore::WindowId window = 0;
  std::vector<std::string> calls;
  std::deque<std::function<void()>> tasks;
  std::vector<nlohmann::json> delivered;
};

constexpr std::string_view kStartPage = "http://sonaquill.localhost/index.html";

// The web view tells which document posted a message (its Source). The window shows the
// application's page, yet a message from any other document (a frame the page made, a
// look-alike or foreign origin) is refused with the host's text, and none of its calls reaches
// the loop or registers a listener.
TEST(WebView2View, MessagesReachTheApplicationOnlyFromItsOwnPages) {
  CoreFixture f;
  ASSERT_TRUE(f.navigate(kStartPage));

  struct Case {
    std::string_view source;
    const char* refused_as;  // how a refusal names the page; nullptr: the application's own
  };
  const Case cases[] = {
      {kStartPage, nullptr},
      {"about:srcdoc", "about:srcdoc"},
      {"http://sonaquill.localhost.evil/", "http://sonaquill.localhost.evil"},
      {"https://sonaquill.localhost/", "https://sonaquill.localhost"},
      {"https://example.com/frame.html?q=1", "https://example.com"},
  };
  // Row r sends an application call with the id 2r+1 and a host call with the id 2r+2, whose
  // listener's callback id is the call's id.
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const std::string settings = std::to_string(2 * row + 1);
    const std::string listen = std::to_string(2 * row + 2);
    f.post(cases[row].source, R"({"id":)" + settings + R"(,"cmd":"get_settings"})");
    f.post(cases[row].source,
           R"({"id":)" + listen +
               R"(,"cmd":"host:event.listen","args":{"event":"device-state-changed","target":"any","handler":)" +
               listen + "}}");
  }
  f.run_posted();

  auto replies = f.replies();
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    const int id = static_cast<int>(2 * row + 1);
    ASSERT_TRUE(replies.contains(id) && replies.contains(id + 1)) << c.source;
    const nlohmann::json& settings = replies[id];
    const nlohmann::json& listen = replies[id + 1];
    if (c.refused_as == nullptr) {
      EXPECT_EQ(settings["ok"], true) << settings;
      EXPECT_EQ(listen["ok"], true) << listen;
      continue;
    }
    const std::string where = std::string(" not allowed on window \"main\" for the page at ") + c.refused_as;
    EXPECT_EQ(settings["ok"], false) << c.source;
    EXPECT_EQ(settings["error"], "get_settings" + where);
    EXPECT_EQ(listen["ok"], false) << c.source;
    EXPECT_EQ(listen["error"], "host:event.listen" + where);
  }
  EXPECT_EQ(f.calls, std::vector<std::string>{"get_settings"}) << "only the application's page reached the loop";

  f.delivered.clear();
  f.core->emit("device-state-changed", "null");
  f.run_posted();
  ASSERT_EQ(f.delivered.size(), 1u) << "one listener: the application page's";
  EXPECT_EQ(f.delivered[0]["callback"], 2);

  // A message that is not text is no call of the bridge's; nothing answers it.
  f.delivered.clear();
  f.post(kStartPage, std::nullopt);
  f.run_posted();
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(f.calls.size(), 1u);
}

// Only the application's own pages may load at the top level, each as a new document: a reply
// still owed to the document that was left is not handed to the next. Anything else, empty
// pages too, is stopped and the document stays.
TEST(WebView2View, OnlyTheApplicationsPagesLoadAsTheWindowsDocument) {
  struct Case {
    std::string_view uri;
    bool loads;
  };
  const Case cases[] = {
      {"http://sonaquill.localhost/index.html", true},
      {"HTTP://Sonaquill.LOCALHOST:80/index.html?reload=1", true},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"http://sonaquill.localhost.evil/index.html", false},
      {"https://sonaquill.localhost/index.html", false},
      {"http://127.0.0.1:1420/index.html", false},  // no development server in the product
      {"https://example.com/", false},
      {"data:text/html,<p>x</p>", false},
  };
  CoreFixture f;
  f.post(kStartPage, R"({"id":1,"cmd":"get_settings"})");
  f.run_posted();
  EXPECT_TRUE(f.calls.empty()) << "no document before the first navigation";

  ASSERT_TRUE(f.navigate(kStartPage));
  int id = 1;
  for (const Case& c : cases) {
    f.delivered.clear();
    f.post(kStartPage, R"({"id":)" + std::to_string(++id) + R"(,"cmd":"get_settings"})");
    EXPECT_EQ(f.navigate(c.uri), c.loads) << c.uri;
    f.run_posted();
    EXPECT_EQ(f.replies().contains(id), !c.loads) << c.uri;
  }
}

// Brotli of "<!doctype html><title>Sonaquill</title>" (39 bytes) as one stored meta-block.
constexpr std::uint8_t kIndexBlob[] = {
    0x60, 0x02, 0x10, '<', '!', 'd', 'o', 'c', 't', 'y', 'p', 'e', ' ', 'h', 't', 'm', 'l', '>', '<', 't', 'i',  't',
    'l',  'e',  '>',  'S', 'o', 'n', 'a', 'q', 'u', 'i', 'l', 'l', '<', '/', 't', 'i', 't', 'l', 'e', '>', 0x03,
};
constexpr AssetEntry kIndexEntry[] = {{"/index.html", 0, sizeof kIndexBlob, 39}};
constexpr AssetTable kOnePage(kIndexEntry, kIndexBlob);

// The view answers requests of the application's origin from the asset table (a 404 for what it
// does not hold); a request for any other address, a look-alike above all, gets no answer of
// the view's: the application's files are not served to it.
TEST(WebView2View, ServesTheApplicationsFilesAtItsOwnOriginOnly) {
  struct Case {
    std::string_view uri;
    std::string_view method;
    int status;  // 0: left to the runtime
  };
  const Case cases[] = {
      {"http://sonaquill.localhost/index.html", "GET", 200},
      {"http://sonaquill.localhost", "GET", 200},
      {"HTTP://SONAQUILL.localhost/?v=2#top", "GET", 200},
      {"http://sonaquill.localhost/index.html", "HEAD", 200},
      {"http://sonaquill.localhost/index.html", "POST", 404},
      {"http://sonaquill.localhost/missing.js", "GET", 404},
      {"http://sonaquill.localhost.evil/index.html", "GET", 0},
      {"http://sonaquill.localhost.example.com/", "GET", 0},
      {"http://sonaquill.localhost@example.com/", "GET", 0},
      {"https://sonaquill.localhost/index.html", "GET", 0},
      {"http://sonaquill.localhost:8080/index.html", "GET", 0},
      {"http://example.com/http://sonaquill.localhost/index.html", "GET", 0},
  };
  CoreFixture f(kOnePage);
  for (const Case& c : cases) {
    StandInEnvironment environment;
    StandInRequestedArgs args(c.uri, c.method, environment.response);
    EXPECT_EQ(answer_resource_request(*f.core, &environment, &args), S_OK);
    if (c.status == 0) {
      EXPECT_FALSE(environment.made) << c.uri;
      EXPECT_FALSE(args.given) << c.uri;
      continue;
    }
    ASSERT_TRUE(environment.made) << c.uri;
    EXPECT_TRUE(args.given) << c.uri;
    EXPECT_EQ(environment.made->status, c.status) << c.uri << " " << c.method;
    if (c.status == 200) {
      EXPECT_EQ(environment.made->headers, L"Content-Type: text/html") << c.uri;
      EXPECT_EQ(environment.made->body, "<!doctype html><title>Sonaquill</title>") << c.uri;
    } else {
      EXPECT_EQ(environment.made->body, "") << c.uri;
    }
  }
}

}  // namespace
}  // namespace sonaquill::win32::test

namespace sonaquill::win32::test {
namespace {

// Between NavigationStarting and the new document's start the old document still shows and may
// still call: its calls stay its own, so their replies never reach the document that replaces
// it, while the new document's calls are answered.
TEST(WebView2View, AReplyGoesOnlyToTheDocumentThatAsked) {
  CoreFixture f;
  ASSERT_TRUE(f.navigate(kStartPage));
  ASSERT_TRUE(f.navigate("http://sonaquill.localhost/index.html?reload=1", false));
  f.post(kStartPage, R"({"id":1,"cmd":"get_settings"})");
  f.core->document_started(f.window);  // ContentLoading of the new document
  f.post(kStartPage, R"({"id":2,"cmd":"get_settings"})");
  f.run_posted();
  EXPECT_EQ(f.calls.size(), 2u);
  auto replies = f.replies();
  EXPECT_FALSE(replies.contains(1)) << "the old document's reply reached the new one";
  EXPECT_TRUE(replies.contains(2));
}

}  // namespace
}  // namespace sonaquill::win32::test
