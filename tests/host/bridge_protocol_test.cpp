#include "host/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace sonaquill {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BridgeProtocol, ReadsCallsWithArgumentsOrBytes) {
  auto call = parse_page_message(R"({"id":7,"cmd":"set_device_volume","args":{"deviceId":"a","volume":0.5}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "set_device_volume");
  EXPECT_EQ(std::get<nlohmann::json>(call->payload), (nlohmann::json{{"deviceId", "a"}, {"volume", 0.5}}));

  auto bare = parse_page_message(R"({"id":9007199254740991,"cmd":"get_settings"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<nlohmann::json>(bare->payload), nlohmann::json::object());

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
  const Case cases[] = {
      {"not JSON", "hello", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"id":1,"cmd":"x")", std::nullopt},
      {"trailing text", R"({"id":1,"cmd":"x"} x)", std::nullopt},
      {"NUL inside", std::string("{\"id\":1,\"cmd\":\"x\"}\0", 19), std::nullopt},
      {"array", R"([1,"x"])", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"no id", R"({"cmd":"x"})", std::nullopt},
      {"id zero", R"({"id":0,"cmd":"x"})", std::nullopt},
      {"negative id", R"({"id":-1,"cmd":"x"})", std::nullopt},
      {"fractional id", R"({"id":1.5,"cmd":"x"})", std::nullopt},
      {"id as text", R"({"id":"1","cmd":"x"})", std::nullopt},
      {"id past 2^53", R"({"id":9007199254740992,"cmd":"x"})", std::nullopt},
      {"too deep", R"({"id":1,"cmd":"x","args":)" + nested(200) + "}", std::nullopt},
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

TEST(BridgeProtocol, SizeAndNestingLimits) {
  std::string within = R"({"id":1,"cmd":"x","args":)" + nested(kMaxPageMessageNesting - 1) + "}";
  EXPECT_TRUE(parse_page_message(within));
  std::string beyond = R"({"id":1,"cmd":"x","args":)" + nested(kMaxPageMessageNesting) + "}";
  EXPECT_FALSE(parse_page_message(beyond));

  std::string padding(kMaxPageMessageBytes, ' ');
  EXPECT_FALSE(parse_page_message(R"({"id":1,"cmd":"x"})" + padding));
}

TEST(BridgeProtocol, EnvelopesAreJsonThePageCanRead) {
  EXPECT_EQ(reply_envelope(3, std::string(R"({"a":1})")), R"({"id":3,"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_envelope(4, std::unexpected(std::string("Command \"x\"\n not found"))),
            R"({"id":4,"ok":false,"error":"Command \"x\"\n not found"})");
  auto bad_utf8 = nlohmann::json::parse(reply_envelope(5, std::unexpected(std::string("bad \xff byte"))));
  EXPECT_EQ(bad_utf8["error"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(event_envelope(2, "device-state-changed", 11, "null"),
            R"({"callback":2,"payload":{"event":"device-state-changed","id":11,"payload":null}})");
}

}  // namespace
}  // namespace sonaquill
