// Input: one step per line, at most kMaxSteps. The first character says what the line is:
//   L, R, W  the rest is one message of a page: the application's page in the main window,
//            a page of another origin in the main window, the application's page in another
//            window;
//   E        the event named by the rest is emitted (payload null);
//   F        the page named by the next character (L, R or W; L when none) goes away.
//
// The bridge runs with the product's permission tables; the loop answers every call it gets
// at once. After every step:
// - a message that is a JSON object within the bridge's limits with a call id from 1 to
//   2^53 - 1 is answered exactly once, with an envelope of that id; any other message is
//   never delivered, and answered at most once, with a rejection of the id it names;
// - every envelope is UTF-8 JSON of its form;
// - an application call reaches the loop with the name and payload the page sent, and nothing
//   of a frame of another origin reaches the loop or is served;
// - a host call is served or delivered only for the application's page in the main window,
//   opening a local path never, and the URL opener gets only mail, phone and web addresses;
// - an event reaches exactly the listeners of its name that are registered and not gone.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "common/json_parse.h"
#include "common/utf8.h"
#include "fuzz_check.h"
#include "host/asset_table.h"
#include "host/bridge_protocol.h"
#include "host/page_bridge.h"
#include "host/permissions.h"

using namespace sonaquill;
using fuzz::check;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxSteps = 32;
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;
constexpr std::string_view kLocalOrigin = "sonaquill://localhost";

struct Page {
  char key = 'L';
  PageBridge::PageId id = 0;
  CallerPage caller;
};

const std::array<Page, 3> kPages = {{
    {'L', 1, {"main", std::string(kLocalOrigin), true}},
    {'R', 2, {"main", "https://example.com", false}},
    {'W', 3, {"settings", std::string(kLocalOrigin), true}},
}};

const Page* page_for(char key) {
  for (const Page& page : kPages) {
    if (page.key == key) return &page;
  }
  return nullptr;
}

struct Listener {
  PageBridge::PageId page;
  std::string event;
  std::uint64_t event_id;
  std::uint64_t handler;
  bool operator==(const Listener&) const = default;
};

// The call id a message names, where the bridge can read one.
std::optional<std::uint64_t> call_id(const std::optional<json>& message) {
  if (!message || !message->is_object()) return std::nullopt;
  auto id = message->find("id");
  if (id == message->end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    std::uint64_t n = id->get<std::uint64_t>();
    if (n >= 1 && n <= kMaxCallId) return n;
    return std::nullopt;
  }
  std::int64_t n = id->get<std::int64_t>();
  if (n >= 1 && static_cast<std::uint64_t>(n) <= kMaxCallId) return static_cast<std::uint64_t>(n);
  return std::nullopt;
}

json envelope_json(const std::string& envelope) {
  check(is_valid_utf8(envelope), "an envelope is UTF-8", envelope);
  std::optional<json> value = parse_json_bounded(envelope, kMaxPageMessageNesting + 2);
  check(value && value->is_object(), "an envelope is a JSON object", envelope);
  return *std::move(value);
}

// Whether the URL opener may get this address: a mail, phone or web address.
bool openable(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("mailto:") || lower.starts_with("tel:") || lower.starts_with("http://") ||
         lower.starts_with("https://");
}

class Session {
 public:
  Session()
      : bridge_(build_context(empty_asset_table()).permissions, [this](PageBridge::PageId page, std::string envelope) {
          sent_.push_back({page, std::move(envelope)});
        }) {
    bridge_.on_dropped([](std::string_view, std::size_t) {});
    bridge_.attach([this](CommandCall call) {
      CommandCall& kept = delivered_.emplace_back(std::move(call));
      kept.responder.answer(reply_null());
    });
  }

  void step(std::string_view line) {
    if (line.empty()) return;
    const char kind = line.front();
    const std::string_view rest = line.substr(1);
    if (kind == 'E') return emit(rest);
    if (kind == 'F') {
      if (const Page* page = page_for(rest.empty() ? 'L' : rest.front())) {
        bridge_.forget_page(page->id);
        std::erase_if(listeners_, [&](const Listener& l) { return l.page == page->id; });
      }
      return;
    }
    if (const Page* page = page_for(kind)) receive(*page, rest);
  }

 private:
  void receive(const Page& page, std::string_view message) {
    std::vector<std::string> replies;
    delivered_.clear();
    bridge_.receive(page.id, page.caller, message,
                    [&replies](std::string envelope) { replies.push_back(std::move(envelope)); });

    const std::optional<json> parsed =
        message.size() <= kMaxPageMessageBytes ? parse_json_bounded(message, kMaxPageMessageNesting) : std::nullopt;
    const std::optional<std::uint64_t> id = call_id(parsed);
    if (!id) {
      check(delivered_.empty(), "a message the reader refuses reaches no command");
      check(replies.size() <= 1, "a refused message is answered at most once", std::to_string(replies.size()));
      if (!replies.empty()) {
        json reply = envelope_json(replies.front());
        check(reply["ok"] == false && reply["error"].is_string(), "a refused message is rejected", replies.front());
        check(reply["id"].is_number_unsigned() && reply["id"].get<std::uint64_t>() >= 1 &&
                  reply["id"].get<std::uint64_t>() <= kMaxCallId,
              "a rejection carries a call id", replies.front());
        check(message.find("\"id\"") != std::string_view::npos, "a rejection's id is one the message names");
      }
      return;
    }
    check(replies.size() == 1, "a message with a call id is answered once", std::to_string(replies.size()));
    json reply = envelope_json(replies.front());
    check(reply["id"] == *id, "the answer carries the call's id", replies.front());
    check(reply["ok"].is_boolean(), "the answer says whether the call succeeded", replies.front());
    if (reply["ok"] == true) {
      check(reply.contains("value"), "a success carries its value", replies.front());
    } else {
      check(reply["error"].is_string() && !reply["error"].get_ref<const std::string&>().empty(),
            "a rejection carries its text", replies.front());
    }
    check(delivered_.size() <= 1, "a message is one call");
    if (!page.caller.local) {
      check(delivered_.empty() && reply["ok"] == false, "a frame of another origin is refused every call");
    }

    const json cmd = parsed->value("cmd", json());
    const std::string name = cmd.is_string() ? cmd.get<std::string>() : std::string();
    if (!delivered_.empty()) check_delivered(page, *parsed, name);
    if (name.starts_with(kHostCommandPrefix) && reply["ok"] == true) {
      check(page.key == 'L', "host calls are served for the application's main page only", name);
      check(name != kOpenPathCommand, "opening a local path is never granted");
      follow_listeners(page, name, *parsed, reply);
    }
  }

  void check_delivered(const Page& page, const json& message, const std::string& name) {
    const CommandCall& call = delivered_.front();
    check(call.name == name, "the loop gets the command the page named", call.name);
    if (message.contains("bytes")) {
      check(std::holds_alternative<std::vector<std::uint8_t>>(call.payload), "a bytes payload stays bytes");
    } else {
      const json& payload = std::get<json>(call.payload);
      check(payload == message.value("args", json::object()), "the loop gets the arguments the page sent");
    }
    if (!name.starts_with(kHostCommandPrefix)) return;
    check(page.key == 'L', "host calls reach the loop from the application's main page only", name);
    check(name != kEventListenCommand && name != kEventUnlistenCommand, "the bridge keeps the listeners itself");
    check(name != kOpenPathCommand, "opening a local path is never granted");
    if (name == kOpenUrlCommand) {
      const json& args = std::get<json>(call.payload);
      const json url = args.is_object() ? args.value("url", json()) : json();
      check(url.is_string() && openable(url.get<std::string>()),
            "the URL opener gets only mail, phone and web addresses", args.dump());
    }
  }

  void follow_listeners(const Page& page, const std::string& name, const json& message, json& reply) {
    json args = message.value("args", json::object());
    if (name == kEventListenCommand) {
      const std::uint64_t event_id = reply["value"].get<std::uint64_t>();
      check(std::ranges::none_of(listeners_, [&](const Listener& l) { return l.event_id == event_id; }),
            "each listener gets an event id of its own");
      listeners_.push_back({page.id, args["event"].get<std::string>(), event_id, args["handler"].get<std::uint64_t>()});
    } else if (name == kEventUnlistenCommand) {
      const std::string event = args["event"].get<std::string>();
      const std::uint64_t event_id = args["eventId"].get<std::uint64_t>();
      std::erase_if(listeners_,
                    [&](const Listener& l) { return l.page == page.id && l.event == event && l.event_id == event_id; });
    }
  }

  void emit(std::string_view event) {
    sent_.clear();
    bridge_.emit(event, "null");
    std::vector<Listener> reached;
    for (const auto& [page, envelope] : sent_) {
      json e = envelope_json(envelope);
      check(e["payload"]["event"] == event && e["payload"]["payload"].is_null(), "an event envelope names its event",
            envelope);
      reached.push_back(
          {page, std::string(event), e["payload"]["id"].get<std::uint64_t>(), e["callback"].get<std::uint64_t>()});
    }
    std::vector<Listener> expected;
    std::ranges::copy_if(listeners_, std::back_inserter(expected), [&](const Listener& l) { return l.event == event; });
    auto order = [](const Listener& a, const Listener& b) { return a.event_id < b.event_id; };
    std::ranges::sort(reached, order);
    std::ranges::sort(expected, order);
    check(reached == expected, "an event reaches exactly its listeners");
  }

  PageBridge bridge_;
  std::vector<CommandCall> delivered_;
  std::vector<std::pair<PageBridge::PageId, std::string>> sent_;
  std::vector<Listener> listeners_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Session session;
  for (std::size_t steps = 0; !input.empty() && steps < kMaxSteps; ++steps) {
    std::size_t end = input.find('\n');
    session.step(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  return 0;
}
