/*
 * Tests check parse_page_message, which reads one message from the page into a call: a positive
 * id, a command name, and either JSON arguments or a byte list. They also check the envelopes the
 * host sends back. A failed message yields an error with a reason, plus the call's id when the top
 * object names a valid one; without that id the message is dropped rather than answered. The
 * reader enforces size and nesting limits, strict UTF-8 and paired surrogates, and reports a fault
 * under an argument with that argument's name and the command's.
 */
#include "host/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace sonaquill {
namespace {

// Builds nested empty arrays; nested(2) is "[[]]", two levels deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BridgeProtocol, ReadsCallsWithArgumentsOrBytes) {
  auto call = parse_page_message(R"({"id":7,"cmd":"set_device_volume","args":{"deviceId":"a","volume":0.5}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "set_device_volume");
  EXPECT_EQ(std::get<nlohmann::json>(call->payload), (nlohmann::json{{"deviceId", "a"}, {"volume", 0.5}}));

  // The largest accepted id is 2^53-1. A call with neither args nor bytes gets an empty object.
  auto bare = parse_page_message(R"({"id":9007199254740991,"cmd":"get_settings"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<nlohmann::json>(bare->payload), nlohmann::json::object());

  // bytes becomes a vector of values from 0 to 255 instead of JSON arguments.
  auto bytes = parse_page_message(R"({"id":1,"cmd":"x","bytes":[0,1,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload), (std::vector<std::uint8_t>{0, 1, 255}));

  auto any_args = parse_page_message(R"({"id":2,"cmd":"x","args":[1,"two"]})");
  ASSERT_TRUE(any_args) << "arguments that are not an object still reach the command";
}

TEST(BridgeProtocol, MalformedMessagesAreRejectedWhenTheyNameTheirCallAndDroppedOtherwise) {
  struct Case {
    const char* label;
    std::string message;
    std::optional<std::uint64_t> rejected_id;  // nullopt: dropped
  };
  // The id is reported only when the top object shows a valid one. It must be a whole number from
  // 1 to 2^53-1, written as a number, or the message is dropped.
  const Case cases[] = {
      {"not JSON", "hello", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"id":1,"cmd":"x")", 1},
      {"trailing text", R"({"id":1,"cmd":"x"} x)", 1},
      {"NUL inside", std::string("{\"id\":1,\"cmd\":\"x\"}\0", 19), 1},
      {"array", R"([1,"x"])", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"no id", R"({"cmd":"x"})", std::nullopt},
      {"id zero", R"({"id":0,"cmd":"x"})", std::nullopt},
      {"negative id", R"({"id":-1,"cmd":"x"})", std::nullopt},
      {"fractional id", R"({"id":1.5,"cmd":"x"})", std::nullopt},
      {"id as text", R"({"id":"1","cmd":"x"})", std::nullopt},
      {"id past 2^53", R"({"id":9007199254740992,"cmd":"x"})", std::nullopt},
      {"too deep", R"({"id":1,"cmd":"x","args":)" + nested(200) + "}", 1},
      {"no cmd", R"({"id":3})", 3},
      {"cmd not text", R"({"id":4,"cmd":5})", 4},
      {"args and bytes", R"({"id":5,"cmd":"x","args":{},"bytes":[]})", 5},
      {"bytes not a list", R"({"id":6,"cmd":"x","bytes":"abc"})", 6},
      {"byte out of range", R"({"id":7,"cmd":"x","bytes":[256]})", 7},
      {"negative byte", R"({"id":8,"cmd":"x","bytes":[-1]})", 8},
  };
  for (const Case& c : cases) {
    auto result = parse_page_message(c.message);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().id, c.rejected_id) << c.label;
    EXPECT_FALSE(result.error().reason.empty()) << c.label;
  }
}

// What the strict reader refuses is still answered when the top object names its call: the
// reason says what is wrong, and under which argument when the fault is inside `args`.
TEST(BridgeProtocol, CallsTheReaderRefusesAreRejectedWithTheirReason) {
  // Each case gives the expected id (nullopt when dropped) and the exact reason text.
  struct Case {
    const char* label;
    std::string message;
    std::optional<std::uint64_t> rejected_id;  // nullopt: dropped
    std::string reason;
  };
  // The quotes bring this string two bytes past kMaxPageMessageBytes, so any message holding it is
  // too large.
  const std::string large_args = "\"" + std::string(kMaxPageMessageBytes, 'a') + "\"";
  // When args is an object, a fault inside it is reported under its top key and the command,
  // wherever cmd appears. Faults in a list-valued args, outside args, or in a key of args itself
  // get the call-wide reason. The id is the top object's, the last one when repeated, and never
  // one inside args or inside a string. The truncated deep case and the bad-literal case show that
  // the fault met first while reading decides the reason. Size is checked whether or not an id is
  // found.
  const Case cases[] = {
      {"deep under an argument", R"({"id":1,"cmd":"x","args":{"a":1,"deep":)" + nested(200) + "}}", 1,
       "invalid args `deep` for command `x`: nested too deeply"},
      {"deep args that are a list", R"({"id":2,"cmd":"x","args":)" + nested(200) + "}", 2,
       "call nested too deeply (at most 64 levels)"},
      {"deep outside args", R"({"id":3,"cmd":"x","other":)" + nested(100) + "}", 3,
       "call nested too deeply (at most 64 levels)"},
      {"deep and cut short", R"({"id":4,"cmd":"x","args":{"k":)" + std::string(100000, '['), 4,
       "invalid args `k` for command `x`: nested too deeply"},
      {"large", R"({"id":5,"cmd":"x","args":{"text":)" + large_args + "}}", 5,
       "call too large (at most 8388608 bytes)"},
      {"large with the id last", R"({"cmd":"x","args":)" + large_args + R"(,"id":6})", 6,
       "call too large (at most 8388608 bytes)"},
      {"large without an id", R"({"cmd":"x","args":)" + large_args + "}", std::nullopt,
       "call too large (at most 8388608 bytes)"},
      {"invalid UTF-8 in an argument", "{\"id\":7,\"cmd\":\"x\",\"args\":{\"name\":\"a\xff\"}}", 7,
       "invalid args `name` for command `x`: not valid UTF-8"},
      {"UTF-8 of a surrogate", "{\"id\":8,\"cmd\":\"x\",\"args\":{\"name\":\"\xed\xa0\x80\"}}", 8,
       "invalid args `name` for command `x`: not valid UTF-8"},
      {"overlong UTF-8", "{\"id\":9,\"cmd\":\"x\",\"args\":{\"name\":\"\xc0\xaf\"}}", 9,
       "invalid args `name` for command `x`: not valid UTF-8"},
      {"invalid UTF-8 in the command", "{\"id\":10,\"cmd\":\"x\xfe\"}", 10, "call is not valid UTF-8"},
      {"invalid UTF-8 between tokens", "{\"id\":11,\"cmd\":\"x\"\xff}", 11, "call is not valid UTF-8"},
      {"lone high surrogate", R"({"id":12,"cmd":"x","args":{"name":"a\ud800b"}})", 12,
       "invalid args `name` for command `x`: unpaired UTF-16 surrogate"},
      {"lone low surrogate", R"({"id":13,"cmd":"x","args":{"name":["\udc00"]}})", 13,
       "invalid args `name` for command `x`: unpaired UTF-16 surrogate"},
      {"high surrogate before another high", R"({"id":14,"cmd":"x","args":{"n":"\ud800\ud800\udc00"}})", 14,
       "invalid args `n` for command `x`: unpaired UTF-16 surrogate"},
      {"unpaired surrogate in an argument name", R"({"id":15,"cmd":"x","args":{"\ud800":1}})", 15,
       "call has an unpaired UTF-16 surrogate"},
      {"unpaired surrogate in a deeper name", R"({"id":16,"cmd":"x","args":{"a":{"\udfff":1}}})", 16,
       "invalid args `a` for command `x`: unpaired UTF-16 surrogate"},
      {"unpaired surrogate in the command", R"({"id":17,"cmd":"\ud800"})", 17, "call has an unpaired UTF-16 surrogate"},
      {"command named after the arguments", R"({"args":{"v":"\ud800"},"cmd":"late","id":18})", 18,
       "invalid args `v` for command `late`: unpaired UTF-16 surrogate"},
      {"no command", R"({"id":19,"args":{"v":"\ud800"}})", 19, "call has an unpaired UTF-16 surrogate"},
      {"the last id counts", R"({"id":1,"id":20,"cmd":"x","args":{"v":"\ud800"}})", 20,
       "invalid args `v` for command `x`: unpaired UTF-16 surrogate"},
      {"an id inside the arguments is not the call's", R"({"cmd":"x","args":{"id":21,"v":"\ud800"}})", std::nullopt,
       "invalid args `v` for command `x`: unpaired UTF-16 surrogate"},
      {"an id in a string is not the call's", R"({"cmd":"\"id\":22","v":"\ud800"})", std::nullopt,
       "call has an unpaired UTF-16 surrogate"},
      {"invalid id", R"({"id":0,"cmd":"x","args":{"v":"\ud800"}})", std::nullopt,
       "invalid args `v` for command `x`: unpaired UTF-16 surrogate"},
      {"top value a list", R"([{"id":23,"cmd":"x","args":{"v":"\ud800"}}])", std::nullopt,
       "call has an unpaired UTF-16 surrogate"},
      {"truncated", R"({"id":24,"cmd":"x","args":{"volume":0.)", 24, "call is not valid JSON"},
      {"truncated in a string", R"({"id":25,"cmd":"x","args":{"name":"ab)", 25, "call is not valid JSON"},
      {"missing comma", R"({"id":26 "cmd":"x"})", 26, "call is not valid JSON"},
      {"bad literal before a deep value", R"({"id":27,"cmd":"x","args":{"a":nul,"b":)" + nested(100) + "}}", 27,
       "call is not valid JSON"},
      {"bad escape", R"({"id":28,"cmd":"x","args":{"a":"\q"}})", 28, "call is not valid JSON"},
  };
  // Reasons must match exactly, not just be non-empty.
  for (const Case& c : cases) {
    auto result = parse_page_message(c.message);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().id, c.rejected_id) << c.label;
    EXPECT_EQ(result.error().reason, c.reason) << c.label;
  }

  // The controls: a valid surrogate pair, UTF-8 of four bytes and the deepest allowed value.
  auto valid = parse_page_message(R"({"id":30,"cmd":"x","args":{"v":"\ud83d\ude00 )" + std::string("\xf0\x9f\x98\x80") +
                                  R"(","d":)" + nested(kMaxPageMessageNesting - 2) + "}}");
  ASSERT_TRUE(valid);
  EXPECT_EQ(std::get<nlohmann::json>(valid->payload)["v"], "\xf0\x9f\x98\x80 \xf0\x9f\x98\x80");
}

TEST(BridgeProtocol, SizeAndNestingLimits) {
  // The top object is one level, so nested(63) under args makes 64 levels, the most allowed;
  // nested(64) makes 65.
  std::string within = R"({"id":1,"cmd":"x","args":)" + nested(kMaxPageMessageNesting - 1) + "}";
  EXPECT_TRUE(parse_page_message(within));
  std::string beyond = R"({"id":1,"cmd":"x","args":)" + nested(kMaxPageMessageNesting) + "}";
  ASSERT_FALSE(parse_page_message(beyond));
  EXPECT_EQ(parse_page_message(beyond).error().reason, "call nested too deeply (at most 64 levels)");

  // The limit counts the message's bytes, white space included.
  std::string padding(kMaxPageMessageBytes - 18, ' ');
  EXPECT_TRUE(parse_page_message(R"({"id":1,"cmd":"x"})" + padding));
  auto over = parse_page_message(R"({"id":1,"cmd":"x"})" + padding + " ");
  ASSERT_FALSE(over);
  // The id is still reported for an oversized call.
  EXPECT_EQ(over.error().id, 1u);
  EXPECT_EQ(over.error().reason, kCallTooLargeText);
  // These tie the limits to their texts: 8388608 bytes and 64 levels.
  EXPECT_EQ(kCallTooLargeText, "call too large (at most " + std::to_string(kMaxPageMessageBytes) + " bytes)");
  EXPECT_EQ(kCallTooDeepText, "call nested too deeply (at most " + std::to_string(kMaxPageMessageNesting) + " levels)");
}

TEST(BridgeProtocol, EnvelopesAreJsonThePageCanRead) {
  // A success embeds the value's JSON text as is; an error becomes an escaped JSON string.
  EXPECT_EQ(reply_envelope(3, std::string(R"({"a":1})")), R"({"id":3,"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_envelope(4, std::unexpected(std::string("Command \"x\"\n not found"))),
            R"({"id":4,"ok":false,"error":"Command \"x\"\n not found"})");
  // A byte that is not valid UTF-8 in an error text is replaced, so the envelope stays parseable
  // JSON.
  auto bad_utf8 = nlohmann::json::parse(reply_envelope(5, std::unexpected(std::string("bad \xff byte"))));
  EXPECT_EQ(bad_utf8["error"], "bad \xEF\xBF\xBD byte");
  // An event envelope wraps the event name, its listener id and its payload under the page's
  // callback number.
  EXPECT_EQ(event_envelope(2, "device-state-changed", 11, "null"),
            R"({"callback":2,"payload":{"event":"device-state-changed","id":11,"payload":null}})");
}

}  // namespace
}  // namespace sonaquill
