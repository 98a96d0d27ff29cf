/*
 * Tests drive the host application through a headless window. A Builder collects plugins, a
 * command handler, managed state and a setup step, and build returns either the app or an error.
 * run drains the calls posted to the window up to its queued close and returns the close code.
 * Calls go first to plugins, then to the handler, and are otherwise answered with a not-found
 * error. Responder copies share one reply channel, and AppHandle emits events through the window,
 * from another thread too.
 */
#include "host/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/fake/window/headless_window.h"

namespace sonaquill {
namespace {

struct Counter {
  int value = 0;
};

// Collects the answers of calls posted to the headless window.
struct Answers {
  // Guards the replies because a Responder may be answered from a thread other than the test's.
  std::mutex mutex;
  std::vector<CommandReply> replies;

  Responder responder() {
    return Responder([this](CommandReply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
    });
  }
};

// Builds a call whose arguments are an empty JSON object.
CommandCall call(std::string name, Responder responder) {
  return CommandCall{std::move(name), nlohmann::json::object(), std::move(responder)};
}

class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  // Claims only the exact name "plugin:echo|ping". Returning false passes the call on to the next
  // route.
  bool handle(CommandCall& c) override {
    if (c.name != "plugin:echo|ping") return false;
    c.responder.answer(std::string("\"pong\""));
    return true;
  }
};

TEST(HostApp, RoutesCallsToPluginThenHandlerThenNotFound) {
  fake::HeadlessWindow window;
  Answers answers;
  Builder builder(window);
  builder.plugin(std::make_unique<EchoPlugin>());
  // A handler that returns false without answering lets the app answer not-found, as the third and
  // fourth replies show.
  builder.invoke_handler([](const AppHandle&, const CommandCall& c) {
    if (c.name != "get_thing") return false;  // released unanswered
    c.responder.answer(std::string("42"));
    return true;
  });
  auto app = builder.build({});
  ASSERT_TRUE(app);

  window.post_call(call("plugin:echo|ping", answers.responder()));
  window.post_call(call("get_thing", answers.responder()));
  // Names match exactly: a case difference or a trailing space falls through to not-found, whose
  // text quotes the name as given.
  window.post_call(call("Get_thing", answers.responder()));
  window.post_call(call("get_thing ", answers.responder()));
  // The close is queued behind the four calls, so run answers all of them, in post order, before
  // it returns 0.
  window.close(0);
  EXPECT_EQ(app->run(), 0);

  ASSERT_EQ(answers.replies.size(), 4u);
  EXPECT_EQ(answers.replies[0], CommandReply("\"pong\""));
  EXPECT_EQ(answers.replies[1], CommandReply("42"));
  EXPECT_EQ(answers.replies[2], CommandReply(std::unexpected("Command Get_thing not found")));
  EXPECT_EQ(answers.replies[3], CommandReply(std::unexpected("Command get_thing  not found")));
}

TEST(HostApp, SetupRunsOnceOnTheLoopThreadBeforeCallsAndSeesState) {
  fake::HeadlessWindow window;
  Builder builder(window);
  auto counter = std::make_shared<Counter>();
  builder.manage(counter);
  std::thread::id setup_thread;
  std::vector<std::string> order;
  // setup runs once, on the thread that calls run, and before the call that was already queued. It
  // reaches managed state by its type.
  builder.setup([&](const AppHandle& handle) -> std::expected<void, std::string> {
    setup_thread = std::this_thread::get_id();
    handle.state<Counter>()->value += 1;
    order.push_back("setup");
    return {};
  });
  builder.invoke_handler([&](const AppHandle&, const CommandCall& c) {
    order.push_back(c.name);
    c.responder.answer(reply_null());
    return true;
  });
  auto app = builder.build({});
  ASSERT_TRUE(app);
  window.post_call(call("first", {}));  // posted before the loop runs
  window.close(7);
  // run returns the code given to close, here 7.
  EXPECT_EQ(app->run(), 7);
  EXPECT_EQ(setup_thread, std::this_thread::get_id());
  EXPECT_EQ(counter->value, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "first"}));
  // Only managed types resolve; asking for an unmanaged type gives null rather than failing.
  EXPECT_EQ(app->handle().state<std::string>(), nullptr);
}

TEST(HostApp, HandleEmitsFromAnyThreadAndReportsFailure) {
  fake::HeadlessWindow window;
  Builder builder(window);
  auto app = builder.build({});
  ASSERT_TRUE(app);
  AppHandle handle = app->handle();
  // A copy of the handle is used on another thread, and its emit succeeds there.
  std::thread([handle] { EXPECT_TRUE(handle.emit("device-state-changed", "null")); }).join();
  // From here on, emits fail with the window's text, and the failed event is not recorded.
  window.fail_emit("window gone");
  auto failed = handle.emit("default-device-changed", "null");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window gone");
  EXPECT_EQ(window.events(), (std::vector<std::pair<std::string, std::string>>{{"device-state-changed", "null"}}));
}

TEST(HostApp, AnswerIsDeliveredOnlyOnce) {
  int delivered = 0;
  Responder responder([&](CommandReply) { ++delivered; });
  Responder copy = responder;  // NOLINT(performance-unnecessary-copy-initialization): copies share one channel
  // The first answer wins and the copy's later error is dropped, yet answered() reports true on
  // the copy.
  responder.answer(reply_null());
  copy.answer(std::unexpected(std::string("late")));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(copy.answered());
}

TEST(HostAppDeathTest, SecondStateOfTheSameTypeStopsTheProcess) {
  // Managing a second value of a type that is already managed ends the process with a message
  // naming the type.
  EXPECT_DEATH(
      {
        fake::HeadlessWindow window;
        Builder builder(window);
        builder.manage(std::make_shared<Counter>());
        builder.manage(std::make_shared<Counter>());
      },
      "state for type 'sonaquill::.*Counter' is already being managed");
}

class FailingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "broken"; }
  // An error from initialize makes build fail, and the error quotes the plugin's name and reason.
  std::expected<void, std::string> initialize(const AppHandle&) override { return std::unexpected("no opener"); }
  bool handle(CommandCall&) override { return false; }
};

TEST(HostApp, PluginInitFailureFailsTheBuild) {
  fake::HeadlessWindow window;
  Builder builder(window);
  builder.plugin(std::make_unique<FailingPlugin>());
  auto app = builder.build({});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin broken failed to initialize: no opener");
}

}  // namespace
}  // namespace sonaquill
