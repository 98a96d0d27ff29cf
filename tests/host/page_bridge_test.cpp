/*
 * Tests drive a PageBridge, which takes raw messages from pages and checks each against the
 * product's permissions. It then answers the message at once, passes it to the loop through the
 * attached sink, or drops it and reports the drop. Application calls reach the loop in order and
 * are answered later, from any thread, through the caller's reply function. Host event calls
 * register listeners per page, and emit sends each listener an envelope through the bridge's send
 * function until the listener is unlistened or its page is forgotten. The OpenerPlugin test checks
 * that opener commands call the system opener and report its errors.
 */
#include "host/page_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/app_context.h"
#include "host/opener_plugin.h"

namespace sonaquill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The caller page is given as window label, origin, and a flag marking the page as the
// application's own. Host commands are granted only to this combination.
const CallerPage kMainPage{"main", "sonaquill://localhost", true};

// A bridge with the product's permissions; what it sends and what reaches the loop is kept.
struct BridgeFixture {
  // Permissions come from the product's context built over an empty asset table. The send function
  // records each envelope sent to a page, parsed, under a lock because emit may run on another
  // thread.
  BridgeFixture()
      : bridge(build_context(empty_asset_table()).permissions,
               [this](PageBridge::PageId page, const std::string& envelope) {
                 std::lock_guard lock(mutex);
                 sent.emplace_back(page, nlohmann::json::parse(envelope));
               }) {
    // Calls handed to the loop are collected here in arrival order.
    bridge.attach([this](CommandCall call) { calls.push_back(std::move(call)); });
  }

  // The page's message; the reply envelope, if one came at once.
  std::optional<nlohmann::json> send(const std::string& message, PageBridge::PageId page = 1,
                                     const CallerPage& caller = kMainPage) {
    // Stays empty when receive hands the call to the loop instead of replying at once.
    std::optional<nlohmann::json> reply;
    bridge.receive(page, caller, message,
                   [&reply](const std::string& envelope) { reply = nlohmann::json::parse(envelope); });
    return reply;
  }

  // Registers a listener for any target with the given handler number, and returns the event id
  // from the reply.
  std::uint64_t listen(const std::string& event, std::uint64_t handler, PageBridge::PageId page = 1) {
    auto reply = send(R"({"id":1,"cmd":"host:event.listen","args":{"event":")" + event +
                          R"(","target":"any","handler":)" + std::to_string(handler) + "}}",
                      page);
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
    return (*reply)["value"].get<std::uint64_t>();
  }

  // These members are declared before bridge, so they exist before its callbacks can run.
  // Destruction runs in reverse order, so they also outlive it.
  std::mutex mutex;
  std::vector<std::pair<PageBridge::PageId, nlohmann::json>> sent;
  std::vector<CommandCall> calls;
  PageBridge bridge;
};

TEST(PageBridge, ApplicationCallsReachTheLoopInOrderAndAreAnsweredFromAnyThread) {
  BridgeFixture f;
  // Application calls get no immediate reply; the answer comes later through the call's responder.
  EXPECT_FALSE(f.send(R"({"id":1,"cmd":"set_master_volume","args":{"volume":0.1}})"));
  EXPECT_FALSE(f.send(R"({"id":2,"cmd":"set_master_volume","args":{"volume":0.2}})"));
  // The bridge does not check application command names, so an unknown one still reaches the loop
  // with its bytes.
  EXPECT_FALSE(f.send(R"({"id":3,"cmd":"no_such","bytes":[1,2]})"));
  ASSERT_EQ(f.calls.size(), 3u);
  EXPECT_EQ(std::get<nlohmann::json>(f.calls[0].payload)["volume"], 0.1);
  EXPECT_EQ(std::get<nlohmann::json>(f.calls[1].payload)["volume"], 0.2);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(f.calls[2].payload), (std::vector<std::uint8_t>{1, 2}));

  std::vector<std::string> replies;
  std::mutex mutex;
  f.bridge.receive(1, kMainPage, R"({"id":42,"cmd":"get_playback_state"})", [&](std::string envelope) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(envelope));
  });
  // The call is copied into another thread. Its responder shares the channel, so the reply reaches
  // the function given to receive and carries the page's id 42.
  std::thread([call = f.calls.back()] {
    call.responder.answer(std::string(R"({"status":"stopped"})"));
    call.responder.answer(std::string("null"));  // a second answer is dropped
  }).join();
  EXPECT_THAT(replies, ElementsAre(R"({"id":42,"ok":true,"value":{"status":"stopped"}})"));
}

TEST(PageBridge, MalformedMessagesAreRejectedOrDroppedWithoutReachingTheLoop) {
  BridgeFixture f;
  std::vector<std::pair<std::string, std::size_t>> dropped;
  // Dropped messages are reported with a reason and the message's size in bytes: 8 for "not json"
  // and 22 for the call without an id.
  f.bridge.on_dropped([&](std::string_view reason, std::size_t bytes) { dropped.emplace_back(reason, bytes); });
  EXPECT_FALSE(f.send("not json"));
  EXPECT_FALSE(f.send(R"({"cmd":"get_settings"})"));
  // A cmd that is not text is rejected and answered with the call's id and ok false.
  auto rejected = f.send(R"({"id":8,"cmd":["get_settings"]})");
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["id"], 8);
  EXPECT_EQ((*rejected)["ok"], false);

  // Refused by the reader, still answered: the page's promise settles.
  const std::string deep =
      R"({"id":9,"cmd":"set_master_volume","args":{"volume":)" + std::string(70, '[') + std::string(70, ']') + "}}";
  // 70 levels of arrays under volume exceed the limit, and the reason names the argument and the
  // command.
  EXPECT_EQ(f.send(deep), (nlohmann::json{{"id", 9},
                                          {"ok", false},
                                          {"error",
                                           "invalid args `volume` for command `set_master_volume`: nested "
                                           "too deeply"}}));
  // An invalid UTF-8 byte in the command is rejected with the call-wide reason.
  EXPECT_EQ(f.send("{\"id\":10,\"cmd\":\"get_settings\xc3\"}"),
            (nlohmann::json{{"id", 10}, {"ok", false}, {"error", "call is not valid UTF-8"}}));
  // Nothing that was refused reached the loop.
  EXPECT_THAT(f.calls, IsEmpty());
  EXPECT_THAT(dropped, ElementsAre(std::pair<std::string, std::size_t>{"call is not valid JSON", 8},
                                   std::pair<std::string, std::size_t>{"no valid call id", 22}));
}

TEST(PageBridge, EventsReachTheListenersOfTheirNameUntilUnlistenedOrThePageIsGone) {
  BridgeFixture f;
  std::uint64_t first = f.listen("device-state-changed", 5, 1);
  std::uint64_t second = f.listen("default-device-changed", 6, 1);
  std::uint64_t other_page = f.listen("device-state-changed", 9, 2);
  // Each listen gets its own event id.
  EXPECT_NE(first, second);

  // emit sends one envelope per listener of that name, to that listener's page, with its handler
  // as callback. Page 1's listener for the other name gets nothing.
  std::thread([&f] { f.bridge.emit("device-state-changed", "null"); }).join();
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[0].first, 1u);
  EXPECT_EQ(f.sent[0].second,
            (nlohmann::json{{"callback", 5},
                            {"payload", {{"event", "device-state-changed"}, {"id", first}, {"payload", nullptr}}}}));
  EXPECT_EQ(f.sent[1].first, 2u);
  EXPECT_EQ(f.sent[1].second["callback"], 9);

  // unlisten takes the event name and the id returned by listen, and answers null.
  auto unlisten = f.send(R"({"id":2,"cmd":"host:event.unlisten","args":{"event":"device-state-changed","eventId":)" +
                         std::to_string(first) + "}}");
  ASSERT_TRUE(unlisten);
  EXPECT_EQ((*unlisten)["value"], nullptr);
  // Forgetting page 2 removes its listeners.
  f.bridge.forget_page(2);
  f.sent.clear();
  f.bridge.emit("device-state-changed", "null");
  f.bridge.emit("default-device-changed", "{\"x\":1}");
  // Only page 1's remaining listener, handler 6, receives, and the payload text is embedded as
  // JSON.
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].second["callback"], 6);
  EXPECT_EQ(f.sent[0].second["payload"]["payload"], (nlohmann::json{{"x", 1}}));
  (void)other_page;
}

TEST(PageBridge, HostCallsAreCheckedBeforeAnythingRuns) {
  BridgeFixture f;
  // A frame whose origin is not the application's, and a second window of the application.
  const CallerPage remote{"main", "https://evil.example", false};
  const CallerPage other_window{"second", "sonaquill://localhost", true};
  struct Case {
    const char* label;
    std::string message;
    CallerPage caller;
    const char* text;  // part of the rejection
  };
  // Each case fails before anything runs. open_url limits schemes and open_path is not granted.
  // Host calls need the main window's own page. listen checks the event name and needs a handler.
  // A remote page may not call even application commands.
  const Case cases[] = {
      {"file url", R"({"id":1,"cmd":"host:opener.open_url","args":{"url":"file:///etc/passwd"}})", kMainPage,
       "Not allowed to open url file:///etc/passwd"},
      {"open path", R"({"id":1,"cmd":"host:opener.open_path","args":{"path":"/etc"}})", kMainPage,
       "host:opener.open_path not allowed"},
      {"listen from a remote page", R"({"id":1,"cmd":"host:event.listen","args":{"event":"a","handler":1}})", remote,
       "not allowed on window \"main\" for the page at https://evil.example"},
      {"open url from another window", R"({"id":1,"cmd":"host:opener.open_url","args":{"url":"https://x.org"}})",
       other_window, "not allowed on window \"second\""},
      {"bad event name", R"({"id":1,"cmd":"host:event.listen","args":{"event":"a b","handler":1}})", kMainPage,
       "invalid args `event`"},
      {"no handler", R"({"id":1,"cmd":"host:event.listen","args":{"event":"a"}})", kMainPage, "invalid args `handler`"},
      // A frame that is not the application's reaches nothing, the application's commands included.
      {"command from a remote page", R"({"id":1,"cmd":"get_settings"})", remote,
       "get_settings not allowed on window \"main\" for the page at https://evil.example"},
  };
  for (const Case& c : cases) {
    auto reply = f.send(c.message, 1, c.caller);
    ASSERT_TRUE(reply) << c.label;
    EXPECT_EQ((*reply)["ok"], false) << c.label;
    // Only part of the error is matched, since the texts carry more detail.
    EXPECT_NE((*reply)["error"].get<std::string>().find(c.text), std::string::npos) << c.label << ": " << *reply;
  }
  EXPECT_THAT(f.calls, IsEmpty());
  // No listen succeeded, so emitting sends nothing.
  f.bridge.emit("a", "null");
  EXPECT_THAT(f.sent, IsEmpty());

  // The application's commands are not subject to the tables: any window of its own may call them.
  EXPECT_FALSE(f.send(R"({"id":2,"cmd":"get_settings"})", 1, other_window));
  // open_url with an allowed URL passes the checks. Like an application call, it goes to the loop
  // rather than being answered at once.
  EXPECT_FALSE(f.send(R"({"id":3,"cmd":"host:opener.open_url","args":{"url":"https://x.org"}})"));
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[1].name, "host:opener.open_url");
}

TEST(OpenerPlugin, OpensAndRevealsThroughTheSystemOpener) {
  std::vector<std::string> opened;
  // Each opener action is a replaceable function. These record what was asked and fail URLs
  // containing "fail".
  SystemOpener system;
  system.open_url = [&](const std::string& url) -> std::expected<void, std::string> {
    if (url.find("fail") != std::string::npos) return std::unexpected(std::string("no handler"));
    opened.push_back("url " + url);
    return {};
  };
  system.reveal = [&](const std::string& path) -> std::expected<void, std::string> {
    opened.push_back("reveal " + path);
    return {};
  };
  // The plugin answers through the call's responder, synchronously here, since got is read right
  // after handle.
  OpenerPlugin plugin(system);

  struct Case {
    const char* command;
    nlohmann::json args;
    CommandReply reply;
  };
  const Case cases[] = {
      {"host:opener.open_url", {{"url", "https://example.com"}}, reply_null()},
      {"host:opener.open_url", {{"url", "https://fail.example"}}, std::unexpected(std::string("no handler"))},
      {"host:opener.open_url",
       {{"url", 1}},
       std::unexpected(std::string("invalid args `url` for command `host:opener.open_url`: expected a string"))},
      {"host:opener.reveal_item_in_dir", {{"path", "/tmp/x"}}, reply_null()},
  };
  for (const Case& c : cases) {
    CommandReply got;
    CommandCall call{c.command, c.args, Responder([&got](CommandReply r) { got = std::move(r); })};
    // handle returns true for the opener commands, even when it answers with an error.
    EXPECT_TRUE(plugin.handle(call)) << c.command;
    EXPECT_EQ(got, c.reply) << c.args;
  }
  // A command that is not the opener's is refused with false and left unanswered.
  CommandCall other{"get_settings", nlohmann::json::object(), Responder()};
  EXPECT_FALSE(plugin.handle(other));
  EXPECT_THAT(opened, ElementsAre("url https://example.com", "reveal /tmp/x"));
}

}  // namespace
}  // namespace sonaquill
